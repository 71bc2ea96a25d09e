import {
  errorText,
  inNativeShell,
  loadWorkspace,
  onStoreChanged,
  readStoredWorkspace,
  removeStoredWorkspace,
} from '../bridge/native-bridge';
import { mergeWorkspaces } from '../logic/merge';
import { seedWorkspace } from '../logic/seed';
import type { AppData } from '../logic/types';

export interface LoadEnvironment {
  inNativeShell(): boolean;
  readStoredWorkspace(): AppData | undefined;
  seedWorkspace(): AppData;
  loadWorkspace(initialData: AppData): Promise<AppData>;
  removeStoredWorkspace(): void;
  /** Lets `listener` hear that the store changed; gives the function that takes it back. */
  onStoreChanged(listener: () => void): () => void;
}

export const shellEnvironment: LoadEnvironment = {
  inNativeShell,
  readStoredWorkspace,
  seedWorkspace: () => seedWorkspace(),
  loadWorkspace,
  removeStoredWorkspace,
  onStoreChanged,
};

export interface LoadOutcome {
  /** Outside the shell: show the in-memory seed, load nothing. */
  standalone(): void;
  /** A new attempt began: show the loading texts again. */
  started(): void;
  loaded(workspace: AppData): void;
  failed(message: string): void;
}

/** A first request sent before the page rendered, waiting for the first attempt to take it. */
let firstRequest: { env: LoadEnvironment; pending: Promise<AppData> } | undefined;

function requestWorkspace(env: LoadEnvironment): Promise<AppData> {
  // Browser storage is read at every attempt: a failed load leaves the key in place.
  const offered = env.readStoredWorkspace() ?? env.seedWorkspace();
  try {
    return env.loadWorkspace(offered);
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Asks the store for its workspace before the page first renders, so that the store opens and
 * reads while the page draws; the first attempt in `env` then waits for this request instead of
 * sending its own. Outside the shell nothing is sent.
 */
export function sendFirstLoad(env: LoadEnvironment): void {
  if (!env.inNativeShell()) return;
  const pending = requestWorkspace(env);
  // The attempt reports the outcome; until it takes the request, a failure is not unhandled.
  pending.catch(() => undefined);
  firstRequest = { env, pending };
}

/**
 * Runs one load attempt and returns the function that stops it being current. A result
 * that arrives after that is dropped, so a torn-down view or an older attempt never acts.
 */
export function runLoadAttempt(env: LoadEnvironment, outcome: LoadOutcome): () => void {
  if (!env.inNativeShell()) {
    outcome.standalone();
    return () => undefined;
  }
  let current = true;
  outcome.started();
  let pending: Promise<AppData>;
  if (firstRequest?.env === env) {
    pending = firstRequest.pending;
    firstRequest = undefined;
  } else {
    pending = requestWorkspace(env);
  }
  pending.then(
    (workspace) => {
      if (!current) return;
      outcome.loaded(workspace);
      env.removeStoredWorkspace();
    },
    (error: unknown) => {
      if (current) outcome.failed(errorText(error));
    },
  );
  return () => {
    current = false;
  };
}

/** What loading the store again needs from the page that shows it. */
export interface ReloadSteps {
  /**
   * Settles once every change the person made has had its save answered, with whether the store
   * holds them all: a load must not take the place of a change the store does not have.
   */
  whenSaved(): Promise<boolean>;
  /**
   * The workspace the page shows now, which a load offers the store; a new object whenever the
   * person changed it.
   */
  shown(): AppData;
  /**
   * Keeps every save of the page from going until the function this gives is called: without a
   * workspace, the held saves then go as they were made; with one, a save of it goes instead.
   */
  holdSaves(): (replacement?: AppData) => void;
  load(offered: AppData): Promise<AppData>;
  /**
   * Shows `workspace` in place of what the page shows: the store's answer, or that answer merged
   * with the changes made while it was on its way. Neither is saved from here: the store holds
   * the first, and the second goes in the place of the held saves.
   */
  loaded(workspace: AppData): void;
  failed(message: string): void;
}

export interface StoreFollower {
  /** The store changed: it is loaded again once the page's own saves are answered. */
  storeChanged(): void;
  /**
   * Nothing is loaded or reported after this; an answer still on its way is dropped, and the
   * saves it held go as they are.
   */
  stop(): void;
}

/**
 * Loads the store again after each change notice, one load at a time. A load waits until the
 * page's saves are answered, so that what it brings already holds every change the person made,
 * and is not sent when one of them failed: the page keeps what it shows until its changes are
 * stored.
 *
 * The shell runs the page's commands in order, and merges a save with changes made elsewhere
 * only when the store differs from the workspace the window last loaded or saved; a load makes
 * its answer that workspace. A save made while a load is on its way would therefore be taken as
 * it is, over whatever the load brought. So the saves are held back until the answer; when the
 * person changed the workspace meanwhile, the page merges it with the answer by the shell's own
 * rules (mergeWorkspaces), from the workspace the load offered, and the merge is what the page
 * shows and what goes in the place of the held saves, a save that carries the person's changes
 * on top of the store's. A failed load moved nothing in the shell, which merges the held saves
 * with the store's changes itself: they go as they were made.
 *
 * Notices that come while a load is on its way are answered by one more load after it; those that
 * come while it waits for the saves are answered by the load that follows.
 */
export function followStore(steps: ReloadSteps): StoreFollower {
  let phase: 'idle' | 'waiting' | 'loading' = 'idle';
  let again = false;
  let stopped = false;
  // While a load is on its way: what ends the hold on the saves.
  let releaseHeld: ((replacement?: AppData) => void) | undefined;

  const loadOnce = async () => {
    phase = 'waiting';
    if (!(await steps.whenSaved()) || stopped) return;
    phase = 'loading';
    const offered = steps.shown();
    const release = steps.holdSaves();
    releaseHeld = release;
    let replacement: AppData | undefined;
    try {
      let outcome: { workspace: AppData } | { message: string };
      try {
        outcome = { workspace: await steps.load(offered) };
      } catch (error) {
        outcome = { message: errorText(error) };
      }
      if (stopped) return;
      if ('message' in outcome) {
        steps.failed(outcome.message);
        return;
      }
      // The page's operations come from the person's input, which is on screen before any
      // answer can arrive: what the page shows now holds every change made meanwhile.
      const now = steps.shown();
      const changed = now !== offered;
      const shown = changed ? mergeWorkspaces(offered, outcome.workspace, now) : outcome.workspace;
      steps.loaded(shown);
      if (changed) replacement = shown;
    } finally {
      // Whatever happened to the answer, the held saves go (unless a stop let them go already):
      // in their place what the page now shows, or as they were made.
      if (releaseHeld === release) {
        releaseHeld = undefined;
        release(replacement);
      }
    }
  };

  const run = async () => {
    try {
      do {
        again = false;
        await loadOnce();
      } while (again && !stopped);
    } finally {
      // A step that threw leaves the follower ready for the next notice all the same.
      phase = 'idle';
    }
  };

  return {
    storeChanged() {
      if (stopped) return;
      if (phase === 'idle') void run();
      else if (phase === 'loading') again = true;
    },
    stop() {
      stopped = true;
      // A page that stops following keeps nothing back for an answer it will not take.
      const release = releaseHeld;
      releaseHeld = undefined;
      release?.();
    },
  };
}
