import type { ReactNode } from 'react';
import { priorities, type Priority } from '../logic/types';

/** Each priority's name, as the task dialog's selector offers it under its "Priority" label. */
export const priorityNames: Record<Priority, string> = {
  low: 'Low',
  medium: 'Medium',
  high: 'High',
};

/** Each priority as the composer's selector offers it, where no "Priority" label is drawn. */
export const priorityPhrases: Record<Priority, string> = {
  low: 'Low priority',
  medium: 'Medium priority',
  high: 'High priority',
};

/**
 * A task row's priority: the word is drawn (the style sheet capitalises it), the rest is for
 * screen readers.
 */
export const priorityChipTexts: Record<Priority, ReactNode> = {
  low: (
    <>
      low<small className="visually-hidden"> priority</small>
    </>
  ),
  medium: (
    <>
      medium<small className="visually-hidden"> priority</small>
    </>
  ),
  high: (
    <>
      high<small className="visually-hidden"> priority</small>
    </>
  ),
};

/** The options of a priority selector, lowest first, each with its text from `texts`. */
export function PriorityOptions({ texts }: { texts: Record<Priority, string> }) {
  return priorities.map((priority) => (
    <option key={priority} value={priority}>
      {texts[priority]}
    </option>
  ));
}
