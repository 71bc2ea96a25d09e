import { compareDueDates } from '../logic/dates';
import type { StatusFilter, Task } from '../logic/types';

// The task list by its plain definition, the reference the screen's faster route is
// checked against: filter, then a stable sort with a comparison of two tasks.

/** Open before done, then by due date with undated last; ties keep workspace order. */
export function compareTasks(a: Task, b: Task): number {
  if (a.completed !== b.completed) return a.completed ? 1 : -1;
  const dueA = a.dueDate === '' ? '9999' : a.dueDate;
  const dueB = b.dueDate === '' ? '9999' : b.dueDate;
  return compareDueDates(dueA, dueB);
}

/** The tasks that pass the status filter and the search, in list order. */
export function orderVisible(tasks: Task[], status: StatusFilter, searchText: string): Task[] {
  const query = searchText.trim().toLowerCase();
  return tasks
    .filter((task) => status !== 'active' || !task.completed)
    .filter((task) => status !== 'completed' || task.completed)
    .filter((task) => `${task.title} ${task.note}`.toLowerCase().includes(query))
    .sort(compareTasks);
}
