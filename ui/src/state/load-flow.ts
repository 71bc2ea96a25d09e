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
  // Browser storage is read at every attempt: a failed load leaves the key in place.
  const offered = env.readStoredWorkspace() ?? env.seedWorkspace();
  let pending: Promise<AppData>;
  try {
    pending = env.loadWorkspace(offered);
  } catch (error) {
    pending = Promise.reject(error);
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
