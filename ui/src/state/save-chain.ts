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
   * once every save appended so far, or while it waits, has settled; a hold it waits for a
   * limited time (see `hold`). For a page about to close.
   */
  flush(): Promise<void>;
  /** Whether a save appended so far has not settled yet: queued, waiting for its frame or sent. */
  busy(): boolean;
  /**
   * Settles once every save appended so far, or while it waits, has settled, leaving each to
   * wait for its frame as usual; a held save settles only after its hold has ended.
   */
  idle(): Promise<void>;
  /**
   * Keeps every save appended from now on from starting, until the function this gives is
   * called: without a workspace, the held saves then go as they were appended, in order; with
   * one, a single save of it goes in their place, after its frame as an append does. The promises
   * `append` gave for held saves settle once what goes in their place has settled. A hold made
   * while another is on is that same hold. A flush waits for the hold to end at most
   * `holdWaitLimitMs`, then lets the held saves go as they are; a workspace given after that goes
   * as a save of its own, since it holds changes those saves lack.
   */
  hold(): (replacement?: AppData) => void;
}

export const saveFailurePrefix = 'Changes are not saved: ';

/**
 * How long a save waits at most for its frame. A page that is not shown draws no frames and
 * saves at once; this bounds the wait for a shown one whose frames are held up.
 */
export const frameWaitLimitMs = 2000;

/**
 * How long a flush waits at most for a hold to end. A hold ends when the store answers the load
 * that made it; a store that does not answer must not keep a closing window from sending what
 * the person changed, and half the shell's ten seconds for a close leaves the rest to the saves.
 */
export const holdWaitLimitMs = 5000;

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
 * and a failed one is not retried. Only a hold (see `SaveChain.hold`) keeps saves back, and
 * only its end may put one save in the place of those it held.
 */
export function createSaveChain(
  save: (data: AppData) => Promise<void>,
  report: SaveReport,
  afterFrame: AfterFrame = afterNextFrame,
): SaveChain {
  let tail: Promise<void> = Promise.resolve();
  let unsettled = 0;
  let flushing = false;
  let held: Hold | undefined;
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
  const enqueue = (data: AppData, shown: Promise<void>): Promise<void> => {
    tail = tail
      .then(() => shown)
      .then(() => save(data))
      .then(
        () => report(null),
        (error: unknown) => report(saveFailurePrefix + errorText(error)),
      )
      // A throwing report must not stop the saves queued after this one.
      .catch(() => undefined)
      .then(() => {
        unsettled -= 1;
      });
    return tail;
  };
  const append = (data: AppData): Promise<void> => {
    // The wait starts now, beside any save still running, so a queue of saves does not
    // also wait a frame per step.
    const shown = frameOrFlush();
    unsettled += 1;
    if (held === undefined) return enqueue(data, shown);
    held.saves.push({ data, shown });
    return held.sent;
  };
  const letGo = (hold: Hold, replacement: AppData | undefined) => {
    if (held !== hold) {
      if (replacement !== undefined) void append(replacement);
      return;
    }
    held = undefined;
    let sent = tail;
    if (replacement === undefined) {
      for (const { data, shown } of hold.saves) sent = enqueue(data, shown);
    } else {
      unsettled -= hold.saves.length;
      sent = append(replacement);
    }
    hold.end(sent);
  };
  // A save appended while an earlier one runs joins the tail, and a hold keeps saves off it
  // until it ends: this waits until the tail stands still with no hold on. A flush waits for
  // each hold a limited time and then lets it go as it is.
  const settle = async (limitHolds: boolean) => {
    for (;;) {
      const hold = held;
      if (hold !== undefined) {
        if (limitHolds) {
          await endedWithin(hold, holdWaitLimitMs);
          letGo(hold, undefined);
        } else {
          await hold.ended;
        }
        continue;
      }
      const seen = tail;
      await seen;
      if (seen === tail && held === undefined) return;
    }
  };
  return {
    append,
    async flush() {
      flushing = true;
      for (const done of [...waiting]) done();
      await settle(true);
    },
    busy: () => unsettled > 0,
    idle: () => settle(false),
    hold() {
      const hold = held ?? newHold();
      held = hold;
      return (replacement) => letGo(hold, replacement);
    },
  };
}

/** Saves kept back from the chain, and what waits for them. */
interface Hold {
  saves: { data: AppData; shown: Promise<void> }[];
  /** Settles once what went in the place of the held saves has settled. */
  sent: Promise<void>;
  /** Settles when the hold ends. */
  ended: Promise<void>;
  /** Ends the hold with what went in the place of its saves. */
  end(sent: Promise<void>): void;
}

function newHold(): Hold {
  let settleSent!: (sent: Promise<void>) => void;
  let markEnded!: () => void;
  const sent = new Promise<void>((resolve) => {
    settleSent = resolve;
  });
  const ended = new Promise<void>((resolve) => {
    markEnded = resolve;
  });
  return {
    saves: [],
    sent,
    ended,
    end(what) {
      markEnded();
      settleSent(what);
    },
  };
}

function endedWithin(hold: Hold, limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    void hold.ended.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}
