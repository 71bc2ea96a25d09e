import type { Priority } from './types';

const priorityNames: Readonly<Record<Priority, string>> = {
  low: 'Low priority',
  medium: 'Medium priority',
  high: 'High priority',
};

/** What a row's chips say, as the row shows them. */
export interface RowChips {
  /** The project chip's name; undefined when the row shows no project chip. */
  project?: string;
  /** The due chip's date text; undefined when the task has no due date. */
  due?: string;
  overdue: boolean;
  priority: Priority;
}

/**
 * The accessible name of a row's main button: the title and each chip as a clause of one
 * sentence, separated by commas so that a screen reader pauses between them, and in the words'
 * own case rather than the chips' drawn capitals.
 */
export function rowLabel(title: string, chips: RowChips): string {
  const clauses = [title];
  if (chips.project !== undefined) clauses.push(`Project: ${chips.project}`);
  if (chips.due !== undefined) {
    clauses.push(chips.overdue ? `Due: Overdue, ${chips.due}` : `Due: ${chips.due}`);
  }
  clauses.push(priorityNames[chips.priority]);
  return clauses.join(', ');
}
