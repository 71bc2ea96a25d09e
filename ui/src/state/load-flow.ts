import {
  errorText,
  inNativeShell,
  loadWorkspace,
  readStoredWorkspace,
  removeStoredWorkspace,
} from '../bridge/native-bridge';
import { seedWorkspace } from '../logic/seed';
import type { AppData } from '../logic/types';

export interface LoadEnvironment {
  inNativeShell(): boolean;
  readStoredWorkspace(): AppData | undefined;
  seedWorkspace(): AppData;
  loadWorkspace(initialData: AppData): Promise<AppData>;
  removeStoredWorkspace(): void;
}

export const shellEnvironment: LoadEnvironment = {
  inNativeShell,
  readStoredWorkspace,
  seedWorkspace: () => seedWorkspace(),
  loadWorkspace,
  removeStoredWorkspace,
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
