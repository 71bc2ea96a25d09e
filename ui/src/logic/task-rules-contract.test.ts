import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import { makeId } from './ids';
import { addTask, setTaskCompleted, targetProjectId } from './operations';
import { createTaskListPipeline } from './task-list';
import { allTasksView, type AppData, type Priority, type StatusFilter, type Task } from './types';

// The rules the command line follows to make, complete and list tasks, held to the page's own by
// the cases in contract/task-rules-cases.json, which the native tests run too.

interface NewTaskCase {
  name: string;
  now: number;
  title: string;
  project: string | null;
  dueDate: string;
  priority: Priority;
  task: Omit<Task, 'id'> | null;
}

interface CompletionCase {
  name: string;
  id: string;
  completed: boolean;
  at: string;
  task: Task;
}

interface ListCase {
  name: string;
  view: string;
  status: StatusFilter;
  search: string;
  today: string;
  ids: string[];
}

const cases = JSON.parse(
  // The page's tests run from ui/; the cases live beside it, shared with the native tests.
  readFileSync(resolve(process.cwd(), '../contract/task-rules-cases.json'), 'utf8'),
) as {
  workspace: AppData;
  newTask: NewTaskCase[];
  completion: CompletionCase[];
  lists: ListCase[];
};

describe('a new task from the composer', () => {
  test.each(cases.newTask)('$name', (c) => {
    const projectId = c.project ?? targetProjectId(cases.workspace, allTasksView);
    const id = makeId('task', c.now);
    const added = addTask(
      cases.workspace,
      { title: c.title, dueDate: c.dueDate, priority: c.priority },
      projectId!,
      id,
      new Date(c.now).toISOString(),
    );
    if (c.task === null) {
      expect(added).toBeUndefined();
      return;
    }
    expect(id).toMatch(new RegExp(`^task-${c.now}-[0-9a-z]{6}$`));
    expect(added?.tasks[0]).toEqual({ id, ...c.task });
    expect(added?.tasks.slice(1)).toEqual(cases.workspace.tasks);
  });
});

describe("a task's check button", () => {
  test.each(cases.completion)('$name', (c) => {
    const changed = setTaskCompleted(cases.workspace, c.id, c.completed, c.at);
    const place = cases.workspace.tasks.findIndex((task) => task.id === c.id);
    expect(changed.tasks[place]).toEqual(c.task);
  });
});

describe('the listed tasks of a view', () => {
  test.each(cases.lists)('$name', (c) => {
    const listed = createTaskListPipeline()({
      workspace: cases.workspace,
      selectedView: c.view,
      statusFilter: c.status,
      searchText: c.search,
      today: c.today,
    }).visibleTasks;
    expect(listed.map((task) => task.id)).toEqual(c.ids);
  });
});
