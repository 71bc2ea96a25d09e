import { projectColors, type ProjectColor } from '../logic/palette';
import {
  allTasksView,
  anyStatus,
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
  | { type: 'closeInfoPage' };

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
  }
}
