import { afterEach, describe, expect, test, vi } from 'vitest';
import { task } from '../test-support/task';
import { orderVisible } from '../test-support/task-order';
import { anyStatus, type Task } from './types';
import { prepareSearchIndex, searchedPart } from './search-index';

const ids = (tasks: Task[]) => tasks.map((t) => t.id);

/** The tasks of `tasks` from `from` up to `to` whose text holds `query`, by a fresh index. */
const searched = (tasks: Task[], query: string, partSize: number, [from, to] = [0, tasks.length]) =>
  searchedPart(tasks, from, to, query, partSize);

// The search looks through the ordered list's texts joined into parts; the cases sit at the
// joins, the ends of the parts and the ends of the searched range (where a status filter puts
// the border between open and done tasks).
describe.each([
  { partSize: 1024, parts: 'one part' },
  { partSize: 1, parts: 'parts of one task' },
  { partSize: 2, parts: 'parts of two tasks' },
])('at the joins of the search texts, $parts', ({ partSize }) => {
  const joined = [
    task('first', { title: 'abc start', note: 'ends xyz' }),
    task('twice', { title: 'xyz and xyz', note: 'xyz' }),
    task('nul', { title: 'odd\u0000title', note: '' }),
    task('last-open', { title: 'open edge', note: 'qq' }),
    task('first-done', { title: 'qq done edge', completed: true }),
    task('last', { title: 'final', note: 'the very end', completed: true }),
  ];
  const open: [number, number] = [0, 4];
  const done: [number, number] = [4, 6];

  test.each<{ name: string; range?: [number, number]; query: string; want: string[] }>([
    { name: "the first task's first letters", query: 'abc', want: ['first'] },
    { name: "the last task's last letters", query: 'very end', want: ['last'] },
    {
      name: 'a task that holds the query three times is listed once',
      query: 'xyz',
      want: ['first', 'twice'],
    },
    {
      name: "one task's end and the next one's start make no match",
      query: 'xyz xyz and',
      want: [],
    },
    { name: 'a pasted query with the join character', query: '\u0000', want: ['nul'] },
    { name: 'the join character inside a query', query: 'odd\u0000t', want: ['nul'] },
    {
      name: 'a range that ends at the last open task',
      range: open,
      query: 'qq',
      want: ['last-open'],
    },
    {
      name: 'a range that starts at the first done task',
      range: done,
      query: 'qq',
      want: ['first-done'],
    },
    { name: 'a range without the matching tasks', range: done, query: 'open', want: [] },
  ])('$name', ({ range, query, want }) => {
    expect(ids(searched(joined, query, partSize, range))).toEqual(want);
  });
});

test('a task edited into a new object is searched by its new text', () => {
  const before = task('x', { title: 'alpha' });
  expect(ids(searched([before], 'alpha', 1024))).toEqual(['x']);
  const after = { ...before, title: 'beta' };
  expect(ids(searched([after], 'alpha', 1024))).toEqual([]);
  expect(ids(searched([after], 'beta', 1024))).toEqual(['x']);
});

describe('the search index made ahead of need', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const tasks = Array.from({ length: 10 }, (_, i) =>
    task(`p${i}`, { title: `Plan ${i}`, note: i % 2 ? 'With NOTE' : '' }),
  );

  /** On fake timers, the index of `tasks` in parts of four, prepared once `begin` is called. */
  function preparing() {
    vi.useFakeTimers();
    let begin!: () => void;
    const stop = prepareSearchIndex(
      () => tasks,
      new Promise<void>((resolve) => (begin = resolve)),
      4,
    );
    return { begin, stop };
  }

  test('made a part per timer task once started, none after a stop, and searched as before', async () => {
    const { begin, stop } = preparing();
    const lowered = vi.spyOn(String.prototype, 'toLowerCase');
    await vi.advanceTimersByTimeAsync(10);
    expect(lowered).toHaveBeenCalledTimes(0);

    begin();
    await Promise.resolve();
    await Promise.resolve();
    expect(lowered).toHaveBeenCalledTimes(4);
    await vi.advanceTimersToNextTimerAsync();
    expect(lowered).toHaveBeenCalledTimes(8);
    stop();
    await vi.advanceTimersByTimeAsync(10);
    expect(lowered).toHaveBeenCalledTimes(8);

    // Stopped halfway, the index is made whole at the first search, which finds what it would
    // have found unprepared.
    const joined = vi.spyOn(Array.prototype, 'join');
    const found = searched(tasks, 'note', 4);
    expect(joined.mock.contexts.flat()).toContain('plan 0 ');
    expect(ids(found)).toEqual(ids(orderVisible(tasks, anyStatus, 'note')));
  });

  test('once made, the first search uses it: no search text is made and nothing joined', async () => {
    const { begin } = preparing();
    begin();
    await vi.runAllTimersAsync();

    const queries = ['note', 'plan 9', 'plan'];
    const wanted = queries.map((query) => ids(orderVisible(tasks, anyStatus, query)));
    const lowered = vi.spyOn(String.prototype, 'toLowerCase');
    const joined = vi.spyOn(Array.prototype, 'join');
    const found = queries.map((query) => searched(tasks, query, 4));
    expect(lowered).toHaveBeenCalledTimes(0);
    // No task's search text was joined into an index text again.
    expect(joined.mock.contexts.flat()).not.toContain('plan 0 ');
    expect(found.map(ids)).toEqual(wanted);
  });
});
