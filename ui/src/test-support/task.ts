import type { Task } from '../logic/types';

/**
 * An open, undated task of medium priority in project "p", titled with its id, with `fields`
 * over those defaults.
 */
export function task(id: string, fields: Partial<Task> = {}): Task {
  return {
    id,
    projectId: 'p',
    title: id,
    note: '',
    dueDate: '',
    priority: 'medium',
    completed: false,
    createdAt: '2026-07-01T00:00:00.000Z',
    ...fields,
  };
}
