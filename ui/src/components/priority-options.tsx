import { priorities } from '../logic/types';

/**
 * The options of a priority selector, lowest first, each named after its value with a
 * capital initial ("Low"), followed by `suffix` when one is given ("Low priority").
 */
export function PriorityOptions({ suffix = '' }: { suffix?: string }) {
  return priorities.map((priority) => (
    <option key={priority} value={priority}>
      {`${priority[0].toUpperCase()}${priority.slice(1)}${suffix}`}
    </option>
  ));
}
