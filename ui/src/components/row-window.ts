/** Where a list of rows of one height stands in its scrolling element, and what shows of it. */
export interface RowWindowInput {
  /** How many rows the list holds. */
  count: number;
  /** The height of one row, above zero. */
  rowHeight: number;
  /** The scrolling element's scroll offset. */
  scrollTop: number;
  /** The height of the scrolling element's view. */
  viewHeight: number;
  /** Where the list begins inside the scrolling element's content. */
  scrollMargin: number;
  /** Rows rendered beyond each edge of the view. */
  overscan: number;
}

/**
 * The rows to render, `start` up to but not including `end`, and the space the rows before
 * and after them take.
 */
export interface RowWindow {
  start: number;
  end: number;
  paddingTop: number;
  paddingBottom: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/**
 * The rows of the list that meet the view, with `overscan` more on each side. A view that
 * lies wholly above or below the list still gets the row nearest to it and its overscan, so
 * that a non-empty list always renders at least one row, and two or more when it has them.
 * The work is the same for any length of list.
 */
export function rowWindow(input: RowWindowInput): RowWindow {
  const { count, rowHeight, scrollTop, viewHeight, scrollMargin, overscan } = input;
  if (count <= 0) return { start: 0, end: 0, paddingTop: 0, paddingBottom: 0 };
  // The view's edges in the list's own coordinates; row i covers [i, i + 1) row heights.
  const top = scrollTop - scrollMargin;
  const bottom = top + Math.max(0, viewHeight);
  const first = clamp(Math.floor(top / rowHeight), 0, count - 1);
  const afterLast = clamp(Math.ceil(bottom / rowHeight), first + 1, count);
  const start = Math.max(0, first - overscan);
  const end = Math.min(count, afterLast + overscan);
  return { start, end, paddingTop: start * rowHeight, paddingBottom: (count - end) * rowHeight };
}
