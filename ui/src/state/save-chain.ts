import { errorText } from '../bridge/native-bridge';
import type { AppData } from '../logic/types';

export type SaveReport = (message: string | null) => void;

export interface SaveChain {
  /** Queues a save of this exact snapshot behind every save queued before it. */
  append(data: AppData): Promise<void>;
}

export const saveFailurePrefix = 'Changes are not saved: ';

/**
 * Saves run strictly one at a time, in the order they were appended, each carrying a full
 * snapshot. A step waits for the previous one whatever its outcome; queued saves are
 * neither merged nor skipped, and a failed one is not retried.
 */
export function createSaveChain(
  save: (data: AppData) => Promise<void>,
  report: SaveReport,
): SaveChain {
  let tail: Promise<void> = Promise.resolve();
  return {
    append(data) {
      tail = tail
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
