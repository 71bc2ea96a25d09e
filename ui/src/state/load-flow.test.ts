import { describe, expect, test, vi } from 'vitest';
import { seedWorkspace } from '../logic/seed';
import type { AppData } from '../logic/types';
import { deferred } from '../test-support/fake-bridge';
import { runLoadAttempt, sendFirstLoad, type LoadEnvironment, type LoadOutcome } from './load-flow';

const stored: AppData = { projects: [], tasks: [] };

function environment(overrides: Partial<LoadEnvironment>): LoadEnvironment {
  return {
    inNativeShell: () => true,
    readStoredWorkspace: () => undefined,
    seedWorkspace: () => seedWorkspace(new Date(2026, 6, 24)),
    loadWorkspace: () => Promise.resolve(stored),
    removeStoredWorkspace: vi.fn(),
    ...overrides,
  };
}

function outcome(): LoadOutcome & { log: string[] } {
  const log: string[] = [];
  return {
    log,
    standalone: () => log.push('standalone'),
    started: () => log.push('started'),
    loaded: (workspace) => log.push(`loaded ${workspace.tasks.length}`),
    failed: (message) => log.push(`failed ${message}`),
  };
}

describe('runLoadAttempt', () => {
  test('outside the shell: nothing read, nothing loaded, ready at once', () => {
    const env = environment({
      inNativeShell: () => false,
      readStoredWorkspace: vi.fn(),
      loadWorkspace: vi.fn(),
    });
    const out = outcome();
    runLoadAttempt(env, out);
    expect(out.log).toEqual(['standalone']);
    expect(env.readStoredWorkspace).not.toHaveBeenCalled();
    expect(env.loadWorkspace).not.toHaveBeenCalled();
    expect(env.removeStoredWorkspace).not.toHaveBeenCalled();
  });

  test('offers the stored workspace when there is one, else a fresh seed', async () => {
    const fromStorage: AppData = { projects: [], tasks: [] };
    const offered: AppData[] = [];
    const load = (data: AppData) => {
      offered.push(data);
      return Promise.resolve(data);
    };
    runLoadAttempt(
      environment({ readStoredWorkspace: () => fromStorage, loadWorkspace: load }),
      outcome(),
    );
    runLoadAttempt(environment({ loadWorkspace: load }), outcome());
    expect(offered[0]).toBe(fromStorage);
    expect(offered[1].tasks.map((t) => t.id)).toEqual(['t1', 't2', 't3', 't4', 't5']);
  });

  test('removes the storage key only after a successful load', async () => {
    const answer = deferred<AppData>();
    const env = environment({ loadWorkspace: () => answer.promise });
    const out = outcome();
    runLoadAttempt(env, out);
    expect(out.log).toEqual(['started']);
    expect(env.removeStoredWorkspace).not.toHaveBeenCalled();
    answer.resolve(stored);
    await answer.promise;
    await Promise.resolve();
    expect(out.log).toEqual(['started', 'loaded 0']);
    expect(env.removeStoredWorkspace).toHaveBeenCalledTimes(1);
  });

  test('a failure reports the text and keeps the storage key', async () => {
    const env = environment({
      loadWorkspace: () =>
        Promise.reject('Could not open the database: unable to open database file'),
    });
    const out = outcome();
    runLoadAttempt(env, out);
    await new Promise((r) => setTimeout(r, 0));
    expect(out.log).toEqual([
      'started',
      'failed Could not open the database: unable to open database file',
    ]);
    expect(env.removeStoredWorkspace).not.toHaveBeenCalled();
  });

  test.each([
    { name: 'success', settle: (d: ReturnType<typeof deferred<AppData>>) => d.resolve(stored) },
    {
      name: 'failure',
      settle: (d: ReturnType<typeof deferred<AppData>>) => d.reject('late error'),
    },
  ])('a late $name for an attempt that is no longer current is dropped', async ({ settle }) => {
    const answer = deferred<AppData>();
    const env = environment({ loadWorkspace: () => answer.promise });
    const out = outcome();
    const stop = runLoadAttempt(env, out);
    stop();
    settle(answer);
    await new Promise((r) => setTimeout(r, 0));
    expect(out.log).toEqual(['started']);
    expect(env.removeStoredWorkspace).not.toHaveBeenCalled();
  });

  test('a load that throws at once is a failure, not a crash', async () => {
    const out = outcome();
    runLoadAttempt(
      environment({
        loadWorkspace: () => {
          throw new Error('no bridge');
        },
      }),
      out,
    );
    await new Promise((r) => setTimeout(r, 0));
    expect(out.log).toEqual(['started', 'failed no bridge']);
  });
});

describe('sendFirstLoad', () => {
  test('the first attempt waits for the request sent before the page rendered', async () => {
    const fromStorage: AppData = { projects: [], tasks: [] };
    const answer = deferred<AppData>();
    const env = environment({
      readStoredWorkspace: vi.fn(() => fromStorage),
      loadWorkspace: vi.fn(() => answer.promise),
    });
    sendFirstLoad(env);
    expect(env.loadWorkspace).toHaveBeenCalledWith(fromStorage);
    const out = outcome();
    runLoadAttempt(env, out);
    expect(env.loadWorkspace).toHaveBeenCalledTimes(1);
    expect(env.readStoredWorkspace).toHaveBeenCalledTimes(1);
    expect(env.removeStoredWorkspace).not.toHaveBeenCalled();
    answer.resolve(seedWorkspace(new Date(2026, 6, 24)));
    await vi.waitFor(() => expect(out.log).toEqual(['started', 'loaded 5']));
    expect(env.removeStoredWorkspace).toHaveBeenCalledTimes(1);
  });

  test('a failed first request fails the first attempt only; a retry asks again', async () => {
    const answers = [Promise.reject(new Error('database is locked')), Promise.resolve(stored)];
    const env = environment({ loadWorkspace: vi.fn(() => answers.shift()!) });
    sendFirstLoad(env);
    const first = outcome();
    runLoadAttempt(env, first);
    await vi.waitFor(() => expect(first.log).toEqual(['started', 'failed database is locked']));
    expect(env.removeStoredWorkspace).not.toHaveBeenCalled();
    const retry = outcome();
    runLoadAttempt(env, retry);
    await vi.waitFor(() => expect(retry.log).toEqual(['started', 'loaded 0']));
    expect(env.loadWorkspace).toHaveBeenCalledTimes(2);
  });

  test('is taken only by an attempt in the same environment, and never sent outside the shell', () => {
    const early = environment({ loadWorkspace: vi.fn(() => Promise.resolve(stored)) });
    const other = environment({ loadWorkspace: vi.fn(() => Promise.resolve(stored)) });
    sendFirstLoad(early);
    runLoadAttempt(other, outcome());
    expect(other.loadWorkspace).toHaveBeenCalledTimes(1);
    runLoadAttempt(early, outcome());
    expect(early.loadWorkspace).toHaveBeenCalledTimes(1);

    const outside = environment({ inNativeShell: () => false, loadWorkspace: vi.fn() });
    sendFirstLoad(outside);
    expect(outside.loadWorkspace).not.toHaveBeenCalled();
  });
});
