/** The three priorities, lowest first, as stored and as the selectors offer them. */
export const priorities = ['low', 'medium', 'high'] as const;

export type Priority = (typeof priorities)[number];

export interface Project {
  id: string;
  name: string;
  description: string;
  color: string;
  createdAt: string;
}

export interface Task {
  id: string;
  projectId: string;
  title: string;
  note: string;
  /** Local calendar day as YYYY-MM-DD, or the empty text for no due date. */
  dueDate: string;
  priority: Priority;
  completed: boolean;
  createdAt: string;
  completedAt?: string | null;
}

export interface AppData {
  projects: Project[];
  tasks: Task[];
}

/** The id of the view that lists the tasks of every project. */
export const allTasksView = 'all';

/** `allTasksView`, or the id of the project whose tasks are shown. */
export type SelectedView = string;

export type StatusFilter = 'all' | 'active' | 'completed';

/** The status filter that lets every task through, open or done. */
export const anyStatus = 'all' satisfies StatusFilter;
