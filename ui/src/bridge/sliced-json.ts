/** How a long serialisation shares the thread: its clock, its slice length and its pause. */
export interface Slicing {
  /** Milliseconds on a steady clock. */
  now(): number;
  /** Once a slice has worked this long, the work pauses for `nextTask`. */
  sliceMs: number;
  /** Resolves in a later task of the event loop, after input and frames waiting for the thread. */
  nextTask(): Promise<void>;
}

/**
 * Resolves in a task of its own: a message on a private channel comes back through the event
 * loop without the clamping that nested timers get, and without an event the page could see.
 */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

export const pageSlicing: Slicing = {
  now: () => performance.now(),
  sliceMs: 4,
  nextTask,
};

/** About how many characters one piece of an array's elements holds. */
const pieceLength = 32768;
/** The elements written in the first piece of an array, before their size is known. */
const firstPieceElements = 16;

function isPlainObject(value: object): boolean {
  const prototype: unknown = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

function hasToJson(value: object): boolean {
  return typeof (value as { toJSON?: unknown }).toJSON === 'function';
}

/**
 * The JSON text of `value`, exactly as `JSON.stringify(value)` gives it, as pieces whose
 * concatenation is that text; never one string of it all, which would take one long copy. The
 * elements of arrays inside plain objects are written a few at a time, and the work pauses for
 * `slicing.nextTask` whenever a slice has run `slicing.sliceMs`, so that a large workspace does
 * not hold the page's thread for long. Everything else is written by `JSON.stringify` itself.
 *
 * `value` must not change until the promise settles: the page replaces its state and never
 * edits it in place. A value that `JSON.stringify` refuses (a cycle, a BigInt) rejects with the
 * same kind of error.
 */
export async function slicedJson(
  value: unknown,
  slicing: Slicing = pageSlicing,
): Promise<string[]> {
  const pieces: string[] = [];
  const ancestors = new Set<object>();
  let sliceStart = slicing.now();

  const pauseIfDue = async () => {
    if (slicing.now() - sliceStart < slicing.sliceMs) return;
    await slicing.nextTask();
    sliceStart = slicing.now();
  };

  // Plain objects and arrays are opened up; anything else, or anything with its own JSON form,
  // is left whole to JSON.stringify.
  const opens = (item: unknown): item is object =>
    typeof item === 'object' &&
    item !== null &&
    (Array.isArray(item) || isPlainObject(item)) &&
    !hasToJson(item);

  const open = async (item: object) => {
    if (ancestors.has(item)) throw new TypeError('Cannot serialise a value that contains itself');
    ancestors.add(item);
    if (Array.isArray(item)) {
      await writeElements(item);
    } else {
      await writeMembers(item as Record<string, unknown>);
    }
    ancestors.delete(item);
  };

  const writeMembers = async (record: Record<string, unknown>) => {
    pieces.push('{');
    let first = true;
    for (const key of Object.keys(record)) {
      const item = record[key];
      const comma = first ? '' : ',';
      if (opens(item)) {
        pieces.push(`${comma}${JSON.stringify(key)}:`);
        await open(item);
        first = false;
        continue;
      }
      // Written inside an object of its own, the member gets what JSON.stringify gives it in
      // place: its toJSON called with its key, and left out when it has no JSON form.
      const text = JSON.stringify({ [key]: item });
      if (text.length > 2) {
        pieces.push(comma + text.slice(1, -1));
        first = false;
      }
    }
    pieces.push('}');
  };

  // JSON.stringify over a run of elements writes them as it would inside the whole array (a
  // hole or an undefined as null), so each run's text without its brackets is a piece. Only a
  // toJSON method would tell the difference, by the position it is called with: an array with
  // such an element is written whole.
  const writeElements = async (elements: unknown[]) => {
    if (
      elements.some(
        (element) => typeof element === 'object' && element !== null && hasToJson(element),
      )
    ) {
      pieces.push(JSON.stringify(elements));
      return;
    }
    pieces.push('[');
    let count = firstPieceElements;
    for (let at = 0; at < elements.length;) {
      const end = Math.min(elements.length, at + count);
      const text = JSON.stringify(elements.slice(at, end));
      pieces.push(at === 0 ? text.slice(1, -1) : `,${text.slice(1, -1)}`);
      // Runs of about the same length in characters, whatever the size of one element.
      count = Math.max(1, Math.min(4096, Math.floor(((end - at) * pieceLength) / text.length)));
      at = end;
      await pauseIfDue();
    }
    pieces.push(']');
  };

  if (opens(value)) {
    await open(value);
    return pieces;
  }
  const text = JSON.stringify(value) as string | undefined;
  if (text === undefined) throw new TypeError('The value has no JSON form');
  return [text];
}
