export type Priority = 'low' | 'medium' | 'high';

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

export type StatusFilter = 'all' | 'active' | 'completed';

export const priorities: readonly Priority[] = ['low', 'medium', 'high'];
