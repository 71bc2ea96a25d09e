import { errorText } from '../bridge/native-bridge';
import type { AppData } from '../logic/types';

export type SaveReport = (message: string | null) => void;

/** Resolves once the frame that shows the latest change has been drawn. */
export type AfterFrame = () => Promise<void>;

export interface SaveChain {
  /** Queues a save of this exact snapshot behind every save queued before it. */
  append(data: AppData): Promise<void>;
  /**
   * Starts every queued save without waiting for its frame, as later appends will, and settles
   * once every save appended so far, or while it waits, has settled. For a page about to close.
   */
  flush(): Promise<void>;
}

export const saveFailurePrefix = 'Changes are not saved: ';

/**
 * How long a save waits at most for its frame. A page that is not shown draws no frames and
 * saves at once; this bounds the wait for a shown one whose frames are held up.
 */
export const frameWaitLimitMs = 2000;

/**
 * Resolves in a task of its own after the next animation frame: work started then follows
 * the drawing of that frame instead of holding it back. A hidden page gets no frames, so it
 * resolves at once there, or as soon as the page is hidden, and after `frameWaitLimitMs`
 * at the latest.
 */
export function afterNextFrame(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function' || document.visibilityState === 'hidden') {
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    let settled = false;
    const settle = () => {
      if (settled) return;
      settled = true;
      clearTimeout(limit);
      document.removeEventListener('visibilitychange', onHidden);
      resolve();
    };
    const onHidden = () => {
      if (document.visibilityState === 'hidden') settle();
    };
    const limit = setTimeout(settle, frameWaitLimitMs);
    document.addEventListener('visibilitychange', onHidden);
    requestAnimationFrame(() => {
      // The frame's drawing runs right after its animation callbacks; a message posted here
      // is handled after it.
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        settle();
      };
      channel.port2.postMessage(null);
    });
  });
}

/**
 * Saves run strictly one at a time, in the order they were appended, each carrying a full
 * snapshot. A save starts no earlier than after the frame that follows its append, so the
 * change it carries is on screen before the snapshot is serialised and sent. A step waits
 * for the previous one whatever its outcome; queued saves are neither merged nor skipped,
 * and a failed one is not retried.
 */
export function createSaveChain(
  save: (data: AppData) => Promise<void>,
  report: SaveReport,
  afterFrame: AfterFrame = afterNextFrame,
): SaveChain {
  let tail: Promise<void> = Promise.resolve();
  let flushing = false;
  // Ends the frame waits still running; a flush calls them all.
  const waiting = new Set<() => void>();
  const frameOrFlush = (): Promise<void> => {
    if (flushing) return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => {
        waiting.delete(done);
        resolve();
      };
      waiting.add(done);
      afterFrame().then(done, done);
    });
  };
  return {
    append(data) {
      // The wait starts now, beside any save still running, so a queue of saves does not
      // also wait a frame per step.
      const shown = frameOrFlush();
      tail = tail
        .then(() => shown)
        .then(() => save(data))
        .then(
          () => report(null),
          (error: unknown) => report(saveFailurePrefix + errorText(error)),
        )
        // A throwing report must not stop the saves queued after this one.
        .catch(() => undefined);
      return tail;
    },
    async flush() {
      flushing = true;
      for (const done of [...waiting]) done();
      // A save appended while an earlier one runs joins the tail; wait until it stands still.
      let seen: Promise<void>;
      do {
        seen = tail;
        await seen;
      } while (seen !== tail);
    },
  };
}
