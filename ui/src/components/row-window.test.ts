import { describe, expect, test } from 'vitest';
import { rowWindow } from './row-window';

// A view of five rows of 72 px over a list of 100 rows, two rows of overscan, unless a case
// says otherwise.
const base = {
  count: 100,
  rowHeight: 72,
  scrollTop: 0,
  viewHeight: 360,
  scrollMargin: 0,
  overscan: 2,
};

describe('the window of rows', () => {
  test.each([
    { name: 'at the top, overscan clipped at the first row', change: {}, start: 0, end: 7 },
    { name: 'in the middle', change: { scrollTop: 3600 }, start: 48, end: 57 },
    {
      name: 'in the middle, rows cut at both edges',
      change: { scrollTop: 3610 },
      start: 48,
      end: 58,
    },
    {
      name: 'at the bottom, overscan clipped at the last row',
      change: { scrollTop: 6840 },
      start: 93,
      end: 100,
    },
    { name: 'scrolled past the end', change: { scrollTop: 100000 }, start: 97, end: 100 },
    { name: 'an empty list', change: { count: 0 }, start: 0, end: 0 },
    { name: 'a list shorter than the view', change: { count: 3 }, start: 0, end: 3 },
    { name: 'a single row', change: { count: 1, scrollTop: 500 }, start: 0, end: 1 },
    { name: 'taller rows', change: { rowHeight: 144, scrollTop: 3600 }, start: 23, end: 30 },
    {
      name: 'shorter rows',
      change: { count: 200, rowHeight: 36, scrollTop: 3600 },
      start: 98,
      end: 112,
    },
    {
      name: 'rows of a fractional height',
      change: { rowHeight: 72.5, scrollTop: 3625 },
      start: 48,
      end: 57,
    },
    {
      name: 'the list below other content',
      change: { scrollMargin: 250, scrollTop: 3850 },
      start: 48,
      end: 57,
    },
    { name: 'the list starting inside the view', change: { scrollMargin: 250 }, start: 0, end: 4 },
    { name: 'the list wholly below the view', change: { scrollMargin: 1000 }, start: 0, end: 3 },
    { name: 'a view of no height', change: { viewHeight: 0, scrollTop: 3600 }, start: 48, end: 53 },
    { name: 'no overscan', change: { overscan: 0, scrollTop: 3600 }, start: 50, end: 55 },
  ])('$name', ({ change, start, end }) => {
    const input = { ...base, ...change };
    const shown = rowWindow(input);
    expect([shown.start, shown.end]).toEqual([start, end]);
    // The rows before and after the window keep their space, so the list keeps its height.
    expect(shown.paddingTop).toBe(start * input.rowHeight);
    expect(shown.paddingBottom).toBe((input.count - end) * input.rowHeight);
  });

  test('wherever the list is scrolled, the window holds every row in view and few more', () => {
    const { count, rowHeight, viewHeight, overscan } = base;
    for (let scrollTop = 0; scrollTop <= count * rowHeight; scrollTop += 17) {
      const shown = rowWindow({ ...base, scrollTop });
      for (let row = 0; row < count; row += 1) {
        const inView =
          row * rowHeight < scrollTop + viewHeight && (row + 1) * rowHeight > scrollTop;
        if (inView) expect(shown.start <= row && row < shown.end).toBe(true);
      }
      expect(shown.end - shown.start).toBeLessThanOrEqual(
        viewHeight / rowHeight + 1 + 2 * overscan,
      );
    }
  });
});
