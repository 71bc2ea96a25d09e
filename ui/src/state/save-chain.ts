import { errorText } from '../bridge/native-bridge';
import type { AppData } from '../logic/types';

export type SaveReport = (message: string | null) => void;

/** Resolves once the frame that shows the latest change has been drawn. */
export type AfterFrame = () => Promise<void>;

export interface SaveChain {
  /** Queues a save of this exact snapshot behind every save queued before it. */
  append(data: AppData): Promise<void>;
}

export const saveFailurePrefix = 'Changes are not saved: ';

/** How long a save waits for a frame that does not come, as in a window that draws none. */
export const frameWaitLimitMs = 250;

/**
 * Resolves in a task of its own after the next animation frame: work started then follows
 * the drawing of that frame instead of holding it back. A window that is not drawn gets no
 * frames, so a timer resolves it after `frameWaitLimitMs` all the same.
 */
export function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => {
    let settled = false;
    const settle = () => {
      if (settled) return;
      settled = true;
      clearTimeout(limit);
      resolve();
    };
    const limit = setTimeout(settle, frameWaitLimitMs);
    if (typeof requestAnimationFrame !== 'function') return;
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
  return {
    append(data) {
      // The wait starts now, beside any save still running, so a queue of saves does not
      // also wait a frame per step.
      const shown = afterFrame().catch(() => undefined);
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
  };
}
