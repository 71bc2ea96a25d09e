import type { Task } from './types';

// The search index of an ordered task list: the search texts of its tasks joined into a few long
// texts, which the engine's own search scans at each keystroke instead of visiting every task.
// An index belongs to one list object and is kept while the list lives.

// Lower-cased "title note" per task object. Tasks are never edited in place, so the
// cache stays right for as long as the object lives and a keystroke costs one scan.
const searchTextCache = new WeakMap<Task, string>();

function searchableText(task: Task): string {
  let text = searchTextCache.get(task);
  if (text === undefined) {
    text = `${task.title} ${task.note}`.toLowerCase();
    searchTextCache.set(task, text);
  }
  return text;
}

// Joins the search texts of a list into one text, so a query without it never matches from one
// task's text into the next. A query that holds it (it cannot be typed, only pasted) is looked
// for task by task.
const textSeparator = '\u0000';

/**
 * A run of consecutive tasks of an ordered list: their search texts in list order, each
 * followed by the separator, and where each task's text starts.
 */
interface IndexPart {
  text: string;
  /** `starts[i]` is where the text of the run's task i begins; one more entry closes the last. */
  starts: Int32Array;
}

/** A list's search index: its parts in list order, and the size they were cut at. */
interface SearchIndex {
  parts: readonly IndexPart[];
  partSize: number;
}

/**
 * How many tasks a part of a search index is cut at. A list patched for one changed task gets
 * new texts for at most two parts: one new text for a long list would be a chain of pieces
 * that the engine copies out whole at the next search, at some milliseconds per million
 * characters.
 */
export const searchPartSize = 1024;

function taskCount(part: IndexPart): number {
  return part.starts.length - 1;
}

// Made at the first search of an ordered list and kept while the list lives: each keystroke
// then scans a few long texts with the engine's own search instead of visiting every task. A
// list patched for one changed task gets its index patched too.
const searchIndexes = new WeakMap<Task[], SearchIndex>();

function searchIndexOf(tasks: Task[], partSize: number): SearchIndex {
  let index = searchIndexes.get(tasks);
  if (index === undefined) {
    const parts: IndexPart[] = [];
    for (let first = 0; first < tasks.length; first += partSize) {
      parts.push(indexPartOf(tasks, first, partSize));
    }
    index = { parts, partSize };
    searchIndexes.set(tasks, index);
  }
  return index;
}

/** The index part of the list's tasks from `first`, `partSize` of them or up to the end. */
function indexPartOf(tasks: Task[], first: number, partSize: number): IndexPart {
  const end = Math.min(tasks.length, first + partSize);
  const texts: string[] = [];
  const starts = new Int32Array(end - first + 1);
  let at = 0;
  for (let i = first; i < end; i += 1) {
    const text = searchableText(tasks[i]);
    starts[i - first] = at;
    at += text.length + textSeparator.length;
    texts.push(text);
  }
  starts[end - first] = at;
  // The empty last text puts the separator after the last task in the one joined text.
  texts.push('');
  return { text: texts.join(textSeparator), starts };
}

/**
 * Makes the search index of the list that `listed` gives when `start` resolves, a part per
 * timer task. A list that got its index meanwhile (searched, or patched from its previous
 * list's) keeps it; one that changed meanwhile has its index made at its first search.
 */
export function prepareSearchIndex(
  listed: () => Task[],
  start: Promise<void>,
  partSize: number,
): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  void start.then(() => {
    if (stopped) return;
    const tasks = listed();
    const parts: IndexPart[] = [];
    let made = 0;
    const step = () => {
      if (stopped || searchIndexes.has(tasks)) return;
      if (made < tasks.length) {
        parts.push(indexPartOf(tasks, made, partSize));
        made += partSize;
      }
      if (made < tasks.length) timer = setTimeout(step, 0);
      else searchIndexes.set(tasks, { parts, partSize });
    };
    step();
  });
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

/**
 * The part that holds the list's place `place`, and the place inside it; the place after the
 * last task of the last part for the place after the list.
 */
function partAt(parts: readonly IndexPart[], place: number): [number, number] {
  let first = 0;
  for (let p = 0; p < parts.length; p += 1) {
    const count = taskCount(parts[p]);
    if (place < first + count) return [p, place - first];
    first += count;
  }
  return [parts.length - 1, place - first + taskCount(parts[parts.length - 1])];
}

/** `part` without its task at `at`. */
function withoutTask({ text, starts }: IndexPart, at: number): IndexPart {
  const length = starts[at + 1] - starts[at];
  const shifted = new Int32Array(starts.length - 1);
  shifted.set(starts.subarray(0, at + 1));
  for (let i = at + 1; i < shifted.length; i += 1) shifted[i] = starts[i + 1] - length;
  return { text: text.slice(0, starts[at]) + text.slice(starts[at + 1]), starts: shifted };
}

/** `part` with the text `piece` (a search text and its separator) put in at `at`. */
function withTask({ text, starts }: IndexPart, at: number, piece: string): IndexPart {
  const shifted = new Int32Array(starts.length + 1);
  shifted.set(starts.subarray(0, at + 1));
  for (let i = at + 1; i < shifted.length; i += 1) shifted[i] = starts[i - 1] + piece.length;
  return { text: text.slice(0, starts[at]) + piece + text.slice(starts[at]), starts: shifted };
}

/** `part` cut into two parts of half its tasks each. */
function halves(part: IndexPart): IndexPart[] {
  const { text, starts } = part;
  const middle = taskCount(part) >>> 1;
  const cut = starts[middle];
  return [
    { text: text.slice(0, cut), starts: starts.slice(0, middle + 1) },
    { text: text.slice(cut), starts: starts.slice(middle).map((start) => start - cut) },
  ];
}

/**
 * The index of a list from which the task at `removed` was taken and into which `added` was
 * put at `inserted` (its place in the new list), made from the old list's index. The parts
 * not touched are shared; a part left empty goes, and one grown past twice the part size is
 * cut in two.
 */
function patchedIndex(
  index: SearchIndex,
  removed: number,
  inserted: number,
  added: Task,
): SearchIndex {
  const { partSize } = index;
  const parts = index.parts.slice();
  const [from, at] = partAt(parts, removed);
  parts[from] = withoutTask(parts[from], at);
  // Up to `inserted`, the list without the old task has the new list's places.
  const [into, place] = partAt(parts, inserted);
  parts[into] = withTask(parts[into], place, searchableText(added) + textSeparator);
  return {
    parts: parts.flatMap((part) => {
      const count = taskCount(part);
      if (count === 0) return [];
      return count > 2 * partSize ? halves(part) : [part];
    }),
    partSize,
  };
}

/**
 * The tasks from `from` up to (not including) `to` of an ordered list whose search text
 * holds `query` (lower-cased), in list order.
 */
export function searchedPart(
  tasks: Task[],
  from: number,
  to: number,
  query: string,
  partSize: number,
): Task[] {
  if (query.includes(textSeparator)) {
    return tasks.slice(from, to).filter((task) => searchableText(task).includes(query));
  }
  const found: Task[] = [];
  // The list's place of the part's first task.
  let partFirst = 0;
  for (const { text, starts } of searchIndexOf(tasks, partSize).parts) {
    if (partFirst >= to) break;
    const end = Math.min(to - partFirst, starts.length - 1);
    let first = Math.max(from - partFirst, 0);
    let position = first < end ? text.indexOf(query, starts[first]) : -1;
    while (position !== -1 && position < starts[end]) {
      // The task whose text holds the match: the last one that starts at or before it.
      let low = first;
      let high = end - 1;
      while (low < high) {
        const middle = (low + high + 1) >>> 1;
        if (starts[middle] <= position) low = middle;
        else high = middle - 1;
      }
      found.push(tasks[partFirst + low]);
      first = low + 1;
      position = text.indexOf(query, starts[first]);
    }
    partFirst += starts.length - 1;
  }
  return found;
}

/**
 * Gives `after`, the list `before` with its task at `removed` taken out and `added` put in at
 * `inserted` (its place in `after`), the index of `before` patched for that change, when
 * `before` has one; otherwise `after` gets its index at its first search.
 */
export function patchSearchIndex(
  before: Task[],
  after: Task[],
  removed: number,
  inserted: number,
  added: Task,
): void {
  const index = searchIndexes.get(before);
  if (index !== undefined) searchIndexes.set(after, patchedIndex(index, removed, inserted, added));
}
