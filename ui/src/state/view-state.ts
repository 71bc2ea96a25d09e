import { projectColors, type ProjectColor } from '../logic/palette';
import {
  allTasksView,
  anyStatus,
  type AppData,
  type Priority,
  type SelectedView,
  type StatusFilter,
  type Task,
} from '../logic/types';

export type InfoPageKey = 'privacy' | 'terms' | 'support';

/** Everything the workspace screen shows besides the workspace; none of it is saved. */
export interface ViewState {
  selectedView: SelectedView;
  statusFilter: StatusFilter;
  searchText: string;
  projectMenuOpen: boolean;
  composerOpen: boolean;
  composerTitle: string;
  composerDueDate: string;
  composerPriority: Priority;
  editingTask: Task | null;
  poppedTaskId: string | null;
  projectDialogOpen: boolean;
  newProjectName: string;
  newProjectDescription: string;
  newProjectColor: ProjectColor;
  infoPage: InfoPageKey | null;
}

export const initialViewState: ViewState = {
  selectedView: allTasksView,
  statusFilter: anyStatus,
  searchText: '',
  projectMenuOpen: false,
  composerOpen: false,
  composerTitle: '',
  composerDueDate: '',
  composerPriority: 'medium',
  editingTask: null,
  poppedTaskId: null,
  projectDialogOpen: false,
  newProjectName: '',
  newProjectDescription: '',
  newProjectColor: projectColors[0],
  infoPage: null,
};

export type ViewAction =
  | { type: 'navigate'; view: SelectedView; status: StatusFilter }
  | { type: 'setStatusFilter'; status: StatusFilter }
  | { type: 'setSearchText'; text: string }
  | { type: 'toggleProjectMenu' }
  | { type: 'openComposer' }
  | { type: 'closeComposer' }
  | { type: 'editComposer'; title?: string; dueDate?: string; priority?: Priority }
  | { type: 'taskAdded' }
  | { type: 'openTaskDialog'; task: Task }
  | { type: 'editTaskCopy'; task: Task }
  | { type: 'closeTaskDialog' }
  | { type: 'popTask'; taskId: string }
  | { type: 'clearPop' }
  | { type: 'openProjectDialog' }
  | { type: 'closeProjectDialog' }
  | { type: 'editProjectDraft'; name?: string; description?: string }
  | { type: 'chooseProjectColor'; color: ProjectColor }
  | { type: 'projectCreated'; projectId: string; nextColor: ProjectColor }
  | { type: 'openInfoPage'; page: InfoPageKey }
  | { type: 'closeInfoPage' }
  | { type: 'storeReloaded'; workspace: AppData };

/** What a workspace loaded again took away from the view: the edited task, the selected project. */
export type GoneFromView = 'task' | 'project' | null;

/**
 * The view over a workspace loaded again from the store, which others may have changed. Whatever
 * still exists stays as it was: view, filter, search, the composer and the new-project dialog
 * with what was typed into them, and the task dialog with its fields as edited. A view whose
 * project is gone falls back to all tasks, as after deleting the project here, and a task dialog
 * whose task is gone closes. The task dialog's copy goes with the workspace as `copyOnto` says.
 */
export function viewAfterReload(
  state: ViewState,
  workspace: AppData,
): { view: ViewState; gone: GoneFromView } {
  let view = state;
  let gone: GoneFromView = null;
  if (
    view.selectedView !== allTasksView &&
    !workspace.projects.some((p) => p.id === view.selectedView)
  ) {
    view = viewReducer(view, { type: 'navigate', view: allTasksView, status: anyStatus });
    gone = 'project';
  }
  const copy = view.editingTask;
  if (copy !== null) {
    const kept = copyOnto(copy, workspace);
    if (kept === undefined) {
      view = viewReducer(view, { type: 'closeTaskDialog' });
      gone = 'task';
    } else if (kept !== copy) {
      view = viewReducer(view, { type: 'editTaskCopy', task: kept });
    }
  }
  return { view, gone };
}

/**
 * A task dialog's copy as it goes with `workspace`, where others may have changed its task:
 * undefined when the task is gone. The copy takes the done state the workspace holds, which the
 * dialog does not show, so that saving its fields does not undo a completion made elsewhere; a
 * project chosen in it that is gone gives way to the one the task is in now. The very same copy
 * when none of that differs.
 */
export function copyOnto(copy: Task, workspace: AppData): Task | undefined {
  const stored = workspace.tasks.find((t) => t.id === copy.id);
  if (stored === undefined) return undefined;
  const projectId = workspace.projects.some((p) => p.id === copy.projectId)
    ? copy.projectId
    : stored.projectId;
  if (
    projectId === copy.projectId &&
    stored.completed === copy.completed &&
    stored.completedAt === copy.completedAt
  ) {
    return copy;
  }
  const kept: Task = { ...copy, projectId, completed: stored.completed };
  if (stored.completedAt === undefined) delete kept.completedAt;
  else kept.completedAt = stored.completedAt;
  return kept;
}

export function viewReducer(state: ViewState, action: ViewAction): ViewState {
  switch (action.type) {
    case 'navigate':
      return {
        ...state,
        selectedView: action.view,
        statusFilter: action.status,
        searchText: '',
        projectMenuOpen: false,
      };
    case 'setStatusFilter':
      return { ...state, statusFilter: action.status };
    case 'setSearchText':
      return { ...state, searchText: action.text };
    case 'toggleProjectMenu':
      return { ...state, projectMenuOpen: !state.projectMenuOpen };
    case 'openComposer':
      return { ...state, composerOpen: true };
    case 'closeComposer':
      return { ...state, composerOpen: false };
    case 'editComposer':
      return {
        ...state,
        composerTitle: action.title ?? state.composerTitle,
        composerDueDate: action.dueDate ?? state.composerDueDate,
        composerPriority: action.priority ?? state.composerPriority,
      };
    case 'taskAdded':
      return {
        ...state,
        composerOpen: false,
        composerTitle: '',
        composerDueDate: '',
        composerPriority: 'medium',
      };
    case 'openTaskDialog':
      return { ...state, editingTask: { ...action.task } };
    case 'editTaskCopy':
      return { ...state, editingTask: action.task };
    case 'closeTaskDialog':
      return { ...state, editingTask: null };
    case 'popTask':
      return { ...state, poppedTaskId: action.taskId };
    case 'clearPop':
      return { ...state, poppedTaskId: null };
    case 'openProjectDialog':
      return { ...state, projectDialogOpen: true };
    case 'closeProjectDialog':
      return { ...state, projectDialogOpen: false };
    case 'editProjectDraft':
      return {
        ...state,
        newProjectName: action.name ?? state.newProjectName,
        newProjectDescription: action.description ?? state.newProjectDescription,
      };
    case 'chooseProjectColor':
      return { ...state, newProjectColor: action.color };
    case 'projectCreated':
      // Only the view changes: the filter, the search and the menu stay as they are.
      return {
        ...state,
        selectedView: action.projectId,
        newProjectName: '',
        newProjectDescription: '',
        newProjectColor: action.nextColor,
        projectDialogOpen: false,
      };
    case 'openInfoPage':
      return { ...state, infoPage: action.page };
    case 'closeInfoPage':
      return { ...state, infoPage: null };
    case 'storeReloaded':
      return viewAfterReload(state, action.workspace).view;
  }
}
