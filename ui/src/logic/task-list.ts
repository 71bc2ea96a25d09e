import { compareDueDates, dueDateSortKey } from './dates';
import {
  allTasksView,
  anyStatus,
  type AppData,
  type Project,
  type SelectedView,
  type StatusFilter,
  type Task,
} from './types';

export interface TaskListFigures {
  selectedProject: Project | undefined;
  viewTasks: Task[];
  visibleTasks: Task[];
  doneCount: number;
  openCount: number;
  percentDone: number;
  dueTodayCount: number;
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
export function matchesFilter(task: Task, status: StatusFilter, query: string): boolean {
  if (status === 'active' && task.completed) return false;
  if (status === 'completed' && !task.completed) return false;
  return query === '' || searchableText(task).includes(query);
}

export function normaliseQuery(searchText: string): string {
  return searchText.trim().toLowerCase();
}

/** An undated task sorts as the text "9999", which is no local date and so follows them all. */
function dueKey(task: Task): string {
  return task.dueDate === '' ? '9999' : task.dueDate;
}

/** Open before done, then by due date with undated last; ties keep workspace order. */
export function compareTasks(a: Task, b: Task): number {
  if (a.completed !== b.completed) return a.completed ? 1 : -1;
  return compareDueDates(dueKey(a), dueKey(b));
}

/**
 * Filters and orders the given tasks by the plain definition: filter, then a stable sort.
 * The screen takes the faster route of `orderTasks` and `visibleOf`, which gives the same.
 */
export function orderVisible(tasks: Task[], status: StatusFilter, searchText: string): Task[] {
  const query = normaliseQuery(searchText);
  return tasks.filter((task) => matchesFilter(task, status, query)).sort(compareTasks);
}

export interface ViewSelection {
  selectedProject: Project | undefined;
  /** The view's tasks in workspace order. */
  viewTasks: Task[];
  /** The same tasks in list order; filtering keeps this order, so no later sort is needed. */
  orderedTasks: Task[];
}

/** The tasks of the selected view, once in workspace order and once in list order. */
export function selectView(workspace: AppData, selectedView: SelectedView): ViewSelection {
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
 * The tasks in list order, as a stable sort by `compareTasks` would give them. Tasks are
 * grouped by done state and due date in one pass, keeping workspace order inside each
 * group; only the distinct dates are sorted, which keeps large lists cheap to re-order
 * after every change.
 */
export function orderTasks(tasks: Task[]): Task[] {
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
    // Each distinct date is keyed once; the keys' plain order is the order of due dates.
    const dates = [...groups.keys()].map((date) => ({ date, key: dueDateSortKey(date) }));
    dates.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
    for (const { date } of dates) {
      for (const task of groups.get(date)!) ordered.push(task);
    }
  }
  return ordered;
}

export interface ViewFigures {
  doneCount: number;
  openCount: number;
  percentDone: number;
  dueTodayCount: number;
}

/** The summary figures of a view; the status filter and the search never change them. */
export function viewFigures(viewTasks: Task[], today: string): ViewFigures {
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

/** The listed tasks: the ordered view tasks that pass the status filter and the search. */
export function visibleOf(orderedTasks: Task[], status: StatusFilter, searchText: string): Task[] {
  const query = normaliseQuery(searchText);
  if (status === anyStatus && query === '') return orderedTasks;
  return orderedTasks.filter((task) => matchesFilter(task, status, query));
}

/** Every figure the workspace screen shows for one view. */
export function deriveTaskList(
  workspace: AppData,
  selectedView: SelectedView,
  statusFilter: StatusFilter,
  searchText: string,
  today: string,
): TaskListFigures {
  const selection = selectView(workspace, selectedView);
  return {
    selectedProject: selection.selectedProject,
    viewTasks: selection.viewTasks,
    visibleTasks: visibleOf(selection.orderedTasks, statusFilter, searchText),
    ...viewFigures(selection.viewTasks, today),
  };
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
