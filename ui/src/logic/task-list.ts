import { compareDueDates, sortDueDates } from './dates';
import { patchSearchIndex, prepareSearchIndex, searchPartSize, searchedPart } from './search-index';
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

export interface TaskListPipeline {
  (input: TaskListInput): TaskListFigures;
  /**
   * Makes the search index of the view listed last ahead of need, one part per timer task
   * once `start` resolves, so that the first keystroke of a search does not pay for the whole
   * list at once. Gives the function that stops it.
   */
  prepareSearch(start: Promise<void>): () => void;
}

/**
 * The task list of the workspace screen: a function from the screen's inputs to every
 * figure it shows. Each stage keeps its last result and runs again only when its own
 * inputs change: a view is selected and ordered once per workspace and view, counted once
 * more per day, and a filter change or a keystroke only filters the ordered view. The same
 * inputs give back the very same result object, so memoised parts of the screen stay put.
 * `partSize` is how many tasks a part of a list's search index holds.
 */
export function createTaskListPipeline(partSize = searchPartSize): TaskListPipeline {
  const select = selectionStage();
  const count = lastResultOf(viewFigures);
  const filter = lastResultOf(
    (orderedTasks: Task[], openInOrder: number, status: StatusFilter, searchText: string) =>
      visibleOf(orderedTasks, openInOrder, status, searchText, partSize),
  );
  const assemble = lastResultOf(
    (selection: ViewSelection, figures: ViewFigures, visibleTasks: Task[]): TaskListFigures => ({
      selectedProject: selection.selectedProject,
      viewTasks: selection.viewTasks,
      visibleTasks,
      ...figures,
    }),
  );
  let lastListed: Task[] = [];
  const taskList = ({
    workspace,
    selectedView,
    statusFilter,
    searchText,
    today,
  }: TaskListInput) => {
    const selection = select(workspace, selectedView);
    lastListed = selection.orderedTasks;
    return assemble(
      selection,
      count(selection.viewTasks, today),
      filter(selection.orderedTasks, selection.openInOrder, statusFilter, searchText),
    );
  };
  return Object.assign(taskList, {
    prepareSearch: (start: Promise<void>) => prepareSearchIndex(() => lastListed, start, partSize),
  });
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
  /** How many of `orderedTasks` are open; they all come before the done ones. */
  openInOrder: number;
}

// How many views keep their last selection, so that going back to a view just left (a
// project, then all tasks again) finds its ordered list, and the list's search index, as it was.
const keptViews = 4;

/**
 * The selection stage: the view's tasks in both orders, kept from one update to the next for
 * the last few views shown. When the workspace changed only in one task replaced at its place
 * (completed, reopened or edited) and that task stays in the view, the view's previous lists
 * are patched: the old task leaves its place and the new one goes where a full ordering would
 * put it. Anything else is selected and ordered anew.
 */
function selectionStage(): (workspace: AppData, selectedView: SelectedView) => ViewSelection {
  // In the order the views were last shown, the latest last.
  const kept = new Map<SelectedView, { workspace: AppData; selection: ViewSelection }>();
  return (workspace, selectedView) => {
    const last = kept.get(selectedView);
    if (last && last.workspace === workspace) return last.selection;
    const selection =
      (last
        ? patchedSelection(last.workspace, last.selection, workspace, selectedView)
        : undefined) ?? selectView(workspace, selectedView);
    kept.delete(selectedView);
    kept.set(selectedView, { workspace, selection });
    if (kept.size > keptViews) kept.delete(kept.keys().next().value!);
    return selection;
  };
}

function inView(task: Task, selectedView: SelectedView): boolean {
  return selectedView === allTasksView || task.projectId === selectedView;
}

/** The place of a task among the ordered ones: by done state, then due date. */
function compareListKeys(a: Task, b: Task): number {
  if (a.completed !== b.completed) return a.completed ? 1 : -1;
  return compareDueDates(dueKey(a), dueKey(b));
}

/** The previous selection patched for one task replaced at its place, or undefined. */
function patchedSelection(
  before: AppData,
  previous: ViewSelection,
  workspace: AppData,
  selectedView: SelectedView,
): ViewSelection | undefined {
  if (workspace.projects !== before.projects) return undefined;
  const tasks = workspace.tasks;
  const oldTasks = before.tasks;
  const at = replacedPlace(oldTasks, tasks);
  if (at === undefined) return undefined;
  if (at === -1)
    return { ...previous, viewTasks: viewTasksOf(workspace, selectedView, previous, false) };
  const removed = oldTasks[at];
  const added = tasks[at];
  const wasShown = inView(removed, selectedView);
  if (wasShown !== inView(added, selectedView)) return undefined;
  if (!wasShown)
    return { ...previous, viewTasks: viewTasksOf(workspace, selectedView, previous, false) };

  const viewTasks = viewTasksOf(workspace, selectedView, previous, true);
  if (viewTasks !== tasks) {
    const place = viewTasks.indexOf(removed);
    if (place === -1) return undefined;
    viewTasks[place] = added;
  }
  const previousOrder = previous.orderedTasks;
  const from = previousOrder.indexOf(removed);
  if (from === -1) return undefined;
  // The ordered list without the old task: its place `i` holds this task of the previous order.
  const rest = (i: number) => previousOrder[i < from ? i : i + 1];
  // The new task's group starts at the first ordered task that does not come before it ...
  let low = 0;
  let high = previousOrder.length - 1;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (compareListKeys(rest(middle), added) < 0) low = middle + 1;
    else high = middle;
  }
  // ... and inside the group (same done state, same due text) it follows the group's tasks
  // that stand before it in the workspace.
  const done = added.completed;
  const due = dueKey(added);
  for (let i = 0; i < at; i += 1) {
    const task = tasks[i];
    if (task.completed === done && dueKey(task) === due && inView(task, selectedView)) low += 1;
  }
  // One copy of the previous order, in which the tasks between the old place and the new one
  // move up or down by one (a slice keeps the engine's fast form of the list; a splice would not).
  const ordered = previousOrder.slice();
  for (let i = from; i > low; i -= 1) ordered[i] = ordered[i - 1];
  for (let i = from; i < low; i += 1) ordered[i] = ordered[i + 1];
  ordered[low] = added;
  patchSearchIndex(previousOrder, ordered, from, low, added);
  const openInOrder =
    previous.openInOrder + (removed.completed ? 1 : 0) - (added.completed ? 1 : 0);
  return {
    selectedProject: previous.selectedProject,
    viewTasks,
    orderedTasks: ordered,
    openInOrder,
  };
}

/**
 * Where `after` differs from `before`: the one place whose task was replaced, -1 when the two
 * hold the same tasks, undefined when more changed than one task at its place.
 */
function replacedPlace(before: Task[], after: Task[]): number | undefined {
  if (before.length !== after.length) return undefined;
  let at = -1;
  for (let i = 0; i < after.length; i += 1) {
    if (after[i] === before[i]) continue;
    if (at !== -1) return undefined;
    at = i;
  }
  return at;
}

/**
 * The view's tasks in workspace order when the view holds the same tasks as before, in a copy
 * that may be changed when `forChange`.
 */
function viewTasksOf(
  workspace: AppData,
  selectedView: SelectedView,
  previous: ViewSelection,
  forChange: boolean,
): Task[] {
  if (selectedView === allTasksView) return workspace.tasks;
  return forChange ? previous.viewTasks.slice() : previous.viewTasks;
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
  const orderedTasks = orderTasks(viewTasks);
  let openInOrder = 0;
  while (openInOrder < orderedTasks.length && !orderedTasks[openInOrder].completed) {
    openInOrder += 1;
  }
  return { selectedProject, viewTasks, orderedTasks, openInOrder };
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

/**
 * The ordered view tasks that pass the status filter and the search. The open tasks lead the
 * ordered list, so a status filter takes its part of the list without looking at each task.
 */
function visibleOf(
  orderedTasks: Task[],
  openInOrder: number,
  status: StatusFilter,
  searchText: string,
  partSize: number,
): Task[] {
  const query = searchText.trim().toLowerCase();
  if (status === anyStatus && query === '') return orderedTasks;
  const from = status === 'completed' ? openInOrder : 0;
  const to = status === 'active' ? openInOrder : orderedTasks.length;
  if (query === '') return orderedTasks.slice(from, to);
  return searchedPart(orderedTasks, from, to, query, partSize);
}

export interface OpenCounts {
  total: number;
  byProject: Map<string, number>;
}

/**
 * `openCounts` kept from one workspace to the next: when one task was replaced at its place,
 * the previous counts are corrected for it instead of counting every task again. The same
 * tasks give back the same result object.
 */
export function createOpenCounter(): (workspace: AppData) => OpenCounts {
  let last: { tasks: Task[]; counts: OpenCounts } | undefined;
  return (workspace) => {
    const tasks = workspace.tasks;
    if (last?.tasks === tasks) return last.counts;
    const at = last ? replacedPlace(last.tasks, tasks) : undefined;
    let counts: OpenCounts;
    if (last && at !== undefined) {
      const byProject = new Map(last.counts.byProject);
      let total = last.counts.total;
      const change = (task: Task, delta: number) => {
        if (task.completed) return;
        total += delta;
        const open = (byProject.get(task.projectId) ?? 0) + delta;
        if (open === 0) byProject.delete(task.projectId);
        else byProject.set(task.projectId, open);
      };
      if (at !== -1) {
        change(last.tasks[at], -1);
        change(tasks[at], 1);
      }
      counts = { total, byProject };
    } else {
      counts = openCounts(workspace);
    }
    last = { tasks, counts };
    return counts;
  };
}

/** Open tasks of the whole workspace, and per project id, for the sidebar. */
export function openCounts(workspace: AppData): OpenCounts {
  const byProject = new Map<string, number>();
  let total = 0;
  for (const task of workspace.tasks) {
    if (task.completed) continue;
    total += 1;
    byProject.set(task.projectId, (byProject.get(task.projectId) ?? 0) + 1);
  }
  return { total, byProject };
}
