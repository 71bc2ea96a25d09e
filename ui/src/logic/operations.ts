import { projectColors, type ProjectColor } from './palette';
import {
  allTasksView,
  type AppData,
  type Priority,
  type Project,
  type SelectedView,
  type Task,
} from './types';

// Every operation returns a new workspace and leaves the one it was given untouched, so
// that each change is one replacement and one save.

export interface NewTaskInput {
  title: string;
  dueDate: string;
  priority: Priority;
}

/**
 * The project a new task goes to: the selected project, or in the all view the first
 * project of the list; undefined when there is none.
 */
export function targetProjectId(
  workspace: AppData,
  selectedView: SelectedView,
): string | undefined {
  if (selectedView !== allTasksView) {
    return workspace.projects.some((p) => p.id === selectedView) ? selectedView : undefined;
  }
  return workspace.projects[0]?.id;
}

/**
 * The workspace with a new task in front, or undefined when the title is blank or the workspace
 * has no project `projectId` (a task always belongs to a project it holds).
 */
export function addTask(
  workspace: AppData,
  input: NewTaskInput,
  projectId: string,
  id: string,
  createdAt: string,
): AppData | undefined {
  const title = input.title.trim();
  if (title === '' || !workspace.projects.some((p) => p.id === projectId)) return undefined;
  const task: Task = {
    id,
    projectId,
    title,
    note: '',
    dueDate: input.dueDate,
    priority: input.priority,
    completed: false,
    createdAt,
  };
  return { projects: workspace.projects, tasks: [task, ...workspace.tasks] };
}

/** Sets a task's done state; completing stamps completedAt, reopening drops it. */
export function setTaskCompleted(
  workspace: AppData,
  taskId: string,
  completed: boolean,
  at: string,
): AppData {
  // A copy changed in place: a long list is copied at once instead of task by task.
  const tasks = workspace.tasks.slice();
  for (let i = 0; i < tasks.length; i += 1) {
    const task = tasks[i];
    if (task.id !== taskId) continue;
    if (completed) {
      tasks[i] = { ...task, completed: true, completedAt: at };
    } else {
      const reopened: Task = { ...task, completed: false };
      delete reopened.completedAt;
      tasks[i] = reopened;
    }
  }
  return { projects: workspace.projects, tasks };
}

/**
 * Replaces a task by its edited copy in the same place, title trimmed and note as typed;
 * undefined when the title is blank. Identity, done state and creation time come from the
 * copy, which took them when the dialog opened.
 */
export function saveTaskDetails(workspace: AppData, copy: Task): AppData | undefined {
  const title = copy.title.trim();
  if (title === '') return undefined;
  return {
    projects: workspace.projects,
    tasks: workspace.tasks.map((task) => (task.id === copy.id ? { ...copy, title } : task)),
  };
}

export function deleteTask(workspace: AppData, taskId: string): AppData {
  return {
    projects: workspace.projects,
    tasks: workspace.tasks.filter((task) => task.id !== taskId),
  };
}

export interface NewProjectInput {
  name: string;
  description: string;
  color: ProjectColor;
}

/** The colour the dialog offers after a creation, P being the project count before it. */
export function nextProjectColor(projectsBefore: number): ProjectColor {
  return projectColors[(projectsBefore + 1) % projectColors.length];
}

/** The workspace with the new project appended, or undefined when the name is blank. */
export function createProject(
  workspace: AppData,
  input: NewProjectInput,
  id: string,
  createdAt: string,
): { workspace: AppData; project: Project } | undefined {
  const name = input.name.trim();
  if (name === '') return undefined;
  const project: Project = {
    id,
    name,
    description: input.description.trim(),
    color: input.color,
    createdAt,
  };
  return {
    workspace: { projects: [...workspace.projects, project], tasks: workspace.tasks },
    project,
  };
}

/** Removes a project and every task in it, done or not; both lists keep their order. */
export function deleteProject(workspace: AppData, projectId: string): AppData {
  return {
    projects: workspace.projects.filter((p) => p.id !== projectId),
    tasks: workspace.tasks.filter((task) => task.projectId !== projectId),
  };
}

export function deleteProjectQuestion(name: string): string {
  return `Delete \u201c${name}\u201d and all its tasks?`;
}
