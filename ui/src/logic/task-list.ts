import { sortDueDates } from './dates';
import {
  allTasksView,
  anyStatus,
  type AppData,
  type Project,
  type SelectedView,
  type StatusFilter,
  type Task,
} from './types';

/** What the workspace screen shows for one view, filter and search on one day. */
export interface TaskListInput {
  workspace: AppData;
  selectedView: SelectedView;
  statusFilter: StatusFilter;
  searchText: string;
  /** Today's local date, which the due-today count is taken against. */
  today: string;
}

export interface TaskListFigures {
  selectedProject: Project | undefined;
  /** The view's tasks in workspace order, whatever the filter and the search. */
  viewTasks: Task[];
  /** The listed tasks: the view's tasks in list order that pass the filter and the search. */
  visibleTasks: Task[];
  doneCount: number;
  openCount: number;
  percentDone: number;
  dueTodayCount: number;
}

/**
 * The task list of the workspace screen: a function from the screen's inputs to every
 * figure it shows. Each stage keeps its last result and runs again only when its own
 * inputs change: a view is selected and ordered once per workspace and view, counted once
 * more per day, and a filter change or a keystroke only filters the ordered view. The same
 * inputs give back the very same result object, so memoised parts of the screen stay put.
 */
export function createTaskListPipeline(): (input: TaskListInput) => TaskListFigures {
  const select = lastResultOf(selectView);
  const count = lastResultOf(viewFigures);
  const filter = lastResultOf(visibleOf);
  const assemble = lastResultOf(
    (selection: ViewSelection, figures: ViewFigures, visibleTasks: Task[]): TaskListFigures => ({
      selectedProject: selection.selectedProject,
      viewTasks: selection.viewTasks,
      visibleTasks,
      ...figures,
    }),
  );
  return ({ workspace, selectedView, statusFilter, searchText, today }) => {
    const selection = select(workspace, selectedView);
    return assemble(
      selection,
      count(selection.viewTasks, today),
      filter(selection.orderedTasks, statusFilter, searchText),
    );
  };
}

/** `compute`, answering a call with the same arguments as the one before from memory. */
function lastResultOf<Args extends unknown[], Result>(
  compute: (...args: Args) => Result,
): (...args: Args) => Result {
  let last: { args: Args; result: Result } | undefined;
  return (...args) => {
    if (last && args.every((arg, i) => Object.is(arg, last!.args[i]))) return last.result;
    const result = compute(...args);
    last = { args, result };
    return result;
  };
}

/** Done share as a whole percentage, halves rounded up; 0 for an empty view. */
export function percentDone(done: number, total: number): number {
  if (total === 0) return 0;
  // Integer arithmetic keeps exact halves (1 of 8 is 12.5) from drifting below .5.
  return Math.floor((done * 200 + total) / (2 * total));
}

// Lower-cased "title note" per task object. Tasks are never edited in place, so the
// cache stays right for as long as the object lives and a keystroke costs one scan.
const searchTextCache = new WeakMap<Task, string>();

function searchableText(task: Task): string {
  let text = searchTextCache.get(task);
  if (text === undefined) {
    text = `${task.title} ${task.note}`.toLowerCase();
    searchTextCache.set(task, text);
  }
  return text;
}

/** Whether a task passes the status filter and the search text (trimmed, case-free). */
function matchesFilter(task: Task, status: StatusFilter, query: string): boolean {
  if (status === 'active' && task.completed) return false;
  if (status === 'completed' && !task.completed) return false;
  return query === '' || searchableText(task).includes(query);
}

/** An undated task sorts as the text "9999", which is no local date and so follows them all. */
function dueKey(task: Task): string {
  return task.dueDate === '' ? '9999' : task.dueDate;
}

interface ViewSelection {
  selectedProject: Project | undefined;
  /** The view's tasks in workspace order. */
  viewTasks: Task[];
  /** The same tasks in list order; filtering keeps this order, so no later sort is needed. */
  orderedTasks: Task[];
}

/** The tasks of the selected view, once in workspace order and once in list order. */
function selectView(workspace: AppData, selectedView: SelectedView): ViewSelection {
  const selectedProject =
    selectedView === allTasksView
      ? undefined
      : workspace.projects.find((p) => p.id === selectedView);
  const viewTasks =
    selectedView === allTasksView
      ? workspace.tasks
      : workspace.tasks.filter((task) => task.projectId === selectedView);
  return { selectedProject, viewTasks, orderedTasks: orderTasks(viewTasks) };
}

/**
 * The tasks in list order: open before done, then by due date with undated last, ties in
 * workspace order. Tasks are grouped by done state and due date in one pass, keeping
 * workspace order inside each group; only the distinct dates are sorted, which keeps large
 * lists cheap to re-order after every change.
 */
function orderTasks(tasks: Task[]): Task[] {
  const open = new Map<string, Task[]>();
  const done = new Map<string, Task[]>();
  for (const task of tasks) {
    const groups = task.completed ? done : open;
    const key = dueKey(task);
    const group = groups.get(key);
    if (group) group.push(task);
    else groups.set(key, [task]);
  }
  const ordered: Task[] = [];
  for (const groups of [open, done]) {
    for (const date of sortDueDates(groups.keys())) {
      for (const task of groups.get(date)!) ordered.push(task);
    }
  }
  return ordered;
}

interface ViewFigures {
  doneCount: number;
  openCount: number;
  percentDone: number;
  dueTodayCount: number;
}

/** The summary figures of a view; the status filter and the search never change them. */
function viewFigures(viewTasks: Task[], today: string): ViewFigures {
  let doneCount = 0;
  let dueTodayCount = 0;
  for (const task of viewTasks) {
    if (task.completed) doneCount += 1;
    else if (task.dueDate === today) dueTodayCount += 1;
  }
  return {
    doneCount,
    openCount: viewTasks.length - doneCount,
    percentDone: percentDone(doneCount, viewTasks.length),
    dueTodayCount,
  };
}

/** The ordered view tasks that pass the status filter and the search. */
function visibleOf(orderedTasks: Task[], status: StatusFilter, searchText: string): Task[] {
  const query = searchText.trim().toLowerCase();
  if (status === anyStatus && query === '') return orderedTasks;
  return orderedTasks.filter((task) => matchesFilter(task, status, query));
}

/** Open tasks of the whole workspace, and per project id, for the sidebar. */
export function openCounts(workspace: AppData): { total: number; byProject: Map<string, number> } {
  const byProject = new Map<string, number>();
  let total = 0;
  for (const task of workspace.tasks) {
    if (task.completed) continue;
    total += 1;
    byProject.set(task.projectId, (byProject.get(task.projectId) ?? 0) + 1);
  }
  return { total, byProject };
}
