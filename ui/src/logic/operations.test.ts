import { describe, expect, test } from 'vitest';
import {
  addTask,
  createProject,
  deleteProject,
  deleteProjectQuestion,
  deleteTask,
  nextProjectColor,
  saveTaskDetails,
  setTaskCompleted,
  targetProjectId,
} from './operations';
import { projectColors } from './palette';
import { seedWorkspace } from './seed';
import { allTasksView, type AppData } from './types';

const seed = (): AppData => seedWorkspace(new Date(2026, 6, 24, 9));
const frozen = (workspace: AppData): AppData => JSON.parse(JSON.stringify(workspace)) as AppData;

describe('adding a task', () => {
  test.each([
    { name: 'all view goes to the first project', view: allTasksView, want: 'launch' },
    { name: 'a project view goes to that project', view: 'ops', want: 'ops' },
  ])('$name', ({ view, want }) => {
    expect(targetProjectId(seed(), view)).toBe(want);
  });

  test('the all view of a workspace without projects has no target', () => {
    expect(targetProjectId({ projects: [], tasks: [] }, allTasksView)).toBeUndefined();
  });

  test('the new task goes first, trimmed, with the composer values', () => {
    const before = seed();
    const copy = frozen(before);
    const after = addTask(
      before,
      { title: '  Write release notes \t', dueDate: '2026-08-01', priority: 'high' },
      'mobile',
      'task-1-abcdef',
      'NOW',
    )!;
    expect(after.tasks[0]).toEqual({
      id: 'task-1-abcdef',
      projectId: 'mobile',
      title: 'Write release notes',
      note: '',
      dueDate: '2026-08-01',
      priority: 'high',
      completed: false,
      createdAt: 'NOW',
    });
    expect('completedAt' in after.tasks[0]).toBe(false);
    expect(after.tasks.slice(1)).toEqual(before.tasks);
    expect(after.projects).toBe(before.projects);
    expect(before).toEqual(copy); // nothing edited in place
  });

  test('a project the workspace does not hold takes no task', () => {
    expect(
      addTask(seed(), { title: 'Orphan', dueDate: '', priority: 'medium' }, 'gone', 'id', 'now'),
    ).toBeUndefined();
  });

  test.each(['', '   ', '\n\t '])('a blank title %j adds nothing', (title) => {
    expect(
      addTask(seed(), { title, dueDate: '', priority: 'medium' }, 'launch', 'id', 'now'),
    ).toBeUndefined();
  });
});

describe('completing and reopening', () => {
  test('completing sets completedAt; reopening removes the member', () => {
    const before = seed();
    const done = setTaskCompleted(before, 't1', true, '2026-07-24T10:00:00.000Z');
    expect(done.tasks[0]).toMatchObject({
      completed: true,
      completedAt: '2026-07-24T10:00:00.000Z',
    });
    expect(before.tasks[0].completed).toBe(false);
    const reopened = setTaskCompleted(done, 't1', false, 'ignored');
    expect(reopened.tasks[0].completed).toBe(false);
    expect('completedAt' in reopened.tasks[0]).toBe(false);
    expect(reopened.tasks.map((t) => t.id)).toEqual(before.tasks.map((t) => t.id));
    // Every other task is the very same object.
    expect(reopened.tasks.slice(1).every((t, i) => t === done.tasks[i + 1])).toBe(true);
  });
});

describe('saving the task details', () => {
  test('replaces the task in place, title trimmed, note as typed, identity kept', () => {
    const before = seed();
    const original = before.tasks[2];
    const after = saveTaskDetails(before, {
      ...original,
      title: '  Confirm events  ',
      note: '  spaced note  ',
      projectId: 'ops',
      dueDate: '',
      priority: 'low',
    })!;
    expect(after.tasks.map((t) => t.id)).toEqual(before.tasks.map((t) => t.id));
    expect(after.tasks[2]).toEqual({
      ...original,
      title: 'Confirm events',
      note: '  spaced note  ',
      projectId: 'ops',
      dueDate: '',
      priority: 'low',
    });
  });

  test('an unchanged copy still gives a new workspace (and so one save)', () => {
    const before = seed();
    const after = saveTaskDetails(before, { ...before.tasks[0] })!;
    expect(after).not.toBe(before);
    expect(after).toEqual(before);
  });

  test('a blank title changes nothing', () => {
    expect(saveTaskDetails(seed(), { ...seed().tasks[0], title: '   ' })).toBeUndefined();
  });

  test('deleting removes only that task', () => {
    expect(deleteTask(seed(), 't2').tasks.map((t) => t.id)).toEqual(['t1', 't3', 't4', 't5']);
  });
});

describe('projects', () => {
  test('creating appends a trimmed project; a blank description becomes empty', () => {
    const created = createProject(
      seed(),
      { name: '  Garden ', description: '   ', color: '#eda63f' },
      'project-9-zzzzzz',
      'NOW',
    )!;
    expect(created.workspace.projects.at(-1)).toEqual({
      id: 'project-9-zzzzzz',
      name: 'Garden',
      description: '',
      color: '#eda63f',
      createdAt: 'NOW',
    });
    expect(created.workspace.projects.slice(0, 3)).toEqual(seed().projects);
    expect(created.project).toBe(created.workspace.projects.at(-1));
  });

  test.each(['', '  '])('a blank name %j creates nothing', (name) => {
    expect(
      createProject(seed(), { name, description: 'x', color: '#ff6b4a' }, 'id', 'now'),
    ).toBeUndefined();
  });

  test.each([
    { before: 0, want: 2 },
    { before: 3, want: 5 },
    { before: 4, want: 6 },
    { before: 5, want: 1 },
    { before: 6, want: 2 },
    { before: 11, want: 1 },
  ])(
    'after a creation with $before projects the dialog offers colour $want',
    ({ before, want }) => {
      expect(nextProjectColor(before)).toBe(projectColors[want - 1]);
    },
  );

  test('deleting a project removes all its tasks, done or not, and keeps the order of the rest', () => {
    const after = deleteProject(seed(), 'launch');
    expect(after.projects.map((p) => p.id)).toEqual(['mobile', 'ops']);
    expect(after.tasks.map((t) => t.id)).toEqual(['t4', 't5']);
  });

  test('the question names the project as stored between typographic quotes', () => {
    expect(deleteProjectQuestion('  "Ops" & <b> ')).toBe(
      'Delete \u201c  "Ops" & <b> \u201d and all its tasks?',
    );
  });
});
