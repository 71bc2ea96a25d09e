import { describe, expect, test, vi } from 'vitest';
import { seedWorkspace } from '../logic/seed';
import type { AppData } from '../logic/types';
import { deferred, type Deferred } from '../test-support/fake-bridge';
import {
  followStore,
  runLoadAttempt,
  sendFirstLoad,
  type LoadEnvironment,
  type LoadOutcome,
} from './load-flow';

const stored: AppData = { projects: [], tasks: [] };

function environment(overrides: Partial<LoadEnvironment>): LoadEnvironment {
  return {
    inNativeShell: () => true,
    readStoredWorkspace: () => undefined,
    seedWorkspace: () => seedWorkspace(new Date(2026, 6, 24)),
    loadWorkspace: () => Promise.resolve(stored),
    removeStoredWorkspace: vi.fn(),
    onStoreChanged: () => () => undefined,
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

/**
 * A page for followStore: the test says when the saves are answered and whether they were
 * stored, what the page shows (a new object is a change by the person), and answers each load.
 * The log tells, in order, of the hold on the saves, what was shown and how the hold ended.
 */
function followedPage() {
  const log: string[] = [];
  const loads: { offered: AppData; answer: Deferred<AppData> }[] = [];
  const state = {
    shown: { projects: [], tasks: [] } as AppData,
    /** The saves under way: a load waits for them, and goes only when they were stored. */
    saving: undefined as Deferred<boolean> | undefined,
  };
  const follower = followStore({
    whenSaved: () => state.saving?.promise ?? Promise.resolve(true),
    shown: () => state.shown,
    holdSaves: () => {
      log.push('hold');
      return (replacement) =>
        log.push(replacement === undefined ? 'release' : `release with ${ids(replacement)}`);
    },
    load: (offered) => {
      const answer = deferred<AppData>();
      loads.push({ offered, answer });
      return answer.promise;
    },
    loaded: (workspace) => {
      state.shown = workspace;
      log.push(`loaded ${ids(workspace)}`);
    },
    failed: (message) => log.push(`failed ${message}`),
  });
  return Object.assign(state, { log, loads, follower });
}

const turn = () => new Promise((r) => setTimeout(r, 0));
const ids = (workspace: AppData) => workspace.tasks.map((t) => t.id).join(' ');
/** A store's answer with the first `count` tasks of the seed. */
const storeOf = (count: number): AppData => ({
  projects: [],
  tasks: seedWorkspace(new Date(2026, 6, 24)).tasks.slice(0, count),
});
/** Changes that find their task by id and give a new workspace, as the page's do. */
type Change = (workspace: AppData) => AppData;
const adding =
  (id: string): Change =>
  (workspace) => ({ ...workspace, tasks: [{ ...storeOf(1).tasks[0], id }, ...workspace.tasks] });
const deleting =
  (id: string): Change =>
  (workspace) => ({ ...workspace, tasks: workspace.tasks.filter((t) => t.id !== id) });
const retitling =
  (id: string, title: string): Change =>
  (workspace) => ({
    ...workspace,
    tasks: workspace.tasks.map((t) => (t.id === id ? { ...t, title } : t)),
  });

describe('followStore', () => {
  test('loads once the saves are answered, offering what the page shows, and reports the answer', async () => {
    const page = followedPage();
    page.saving = deferred<boolean>();
    page.follower.storeChanged();
    await turn();
    expect(page.loads).toHaveLength(0);
    const saving = page.saving;
    page.saving = undefined;
    saving.resolve(true);
    await turn();
    expect(page.loads.map((l) => l.offered)).toEqual([page.shown]);
    expect(page.loads[0].offered).toBe(page.shown);
    expect(page.log).toEqual(['hold']);
    page.loads[0].answer.resolve(storeOf(3));
    await turn();
    // Nothing was changed meanwhile: the held saves, if any, go as they are.
    expect(page.log).toEqual(['hold', 'loaded t1 t2 t3', 'release']);
  });

  test('a save that was not stored keeps the load from going; the next notice tries again', async () => {
    const page = followedPage();
    page.saving = deferred<boolean>();
    page.follower.storeChanged();
    const saving = page.saving;
    page.saving = undefined;
    saving.resolve(false);
    await turn();
    expect(page.loads).toHaveLength(0);
    expect(page.log).toEqual([]);

    page.follower.storeChanged();
    await turn();
    expect(page.loads).toHaveLength(1);
  });

  test.each([
    { name: 'none', answer: 4, changes: [], want: ['loaded t1 t2 t3 t4', 'release'] },
    {
      name: 'one',
      answer: 4,
      changes: [deleting('t2')],
      want: ['loaded t1 t3 t4', 'release with t1 t3 t4'],
    },
    {
      name: 'an added task deleted again, in that order',
      answer: 4,
      changes: [adding('n'), deleting('n')],
      want: ['loaded t1 t2 t3 t4', 'release with t1 t2 t3 t4'],
    },
    {
      name: 'a task deleted, then one added',
      answer: 4,
      changes: [deleting('t1'), adding('n')],
      want: ['loaded n t2 t3 t4', 'release with n t2 t3 t4'],
    },
    {
      name: 'a task deleted on both sides',
      answer: 2,
      changes: [deleting('t3')],
      want: ['loaded t1 t2', 'release with t1 t2'],
    },
    {
      // No edit is dropped in silence: the task comes back with it.
      name: 'an edit to a task the store deleted',
      answer: 2,
      changes: [retitling('t3', 'Edited here')],
      want: ['loaded t1 t2 t3', 'release with t1 t2 t3'],
    },
  ])(
    'changes made while the load is on its way are merged with its answer, which goes in place of the held saves: $name',
    async ({ answer, changes, want }) => {
      const page = followedPage();
      page.shown = storeOf(3);
      page.follower.storeChanged();
      await turn();
      for (const change of changes) page.shown = change(page.shown);
      expect(page.log).toEqual(['hold']);
      page.loads[0].answer.resolve(storeOf(answer));
      await turn();
      expect(page.log).toEqual(['hold', ...want]);
    },
  );

  test('the merge starts from the workspace the load offered, and takes the store and the page field by field', async () => {
    const page = followedPage();
    page.shown = storeOf(3);
    page.follower.storeChanged();
    await turn();
    const offered = page.loads[0].offered;
    page.shown = retitling('t1', 'Here')(page.shown);
    const answer = retitling('t2', 'Elsewhere')(storeOf(3));
    page.loads[0].answer.resolve(answer);
    await turn();
    expect(page.log).toEqual(['hold', 'loaded t1 t2 t3', 'release with t1 t2 t3']);
    expect(page.shown.tasks.map((t) => t.title)).toEqual([
      'Here',
      'Elsewhere',
      offered.tasks[2].title,
    ]);
  });

  test('changes made before the load went, or after its answer, are not merged with an answer', async () => {
    const page = followedPage();
    page.shown = storeOf(3);
    page.saving = deferred<boolean>();
    page.follower.storeChanged();
    // The load waits for this change's save, so the store holds it.
    page.shown = deleting('t1')(page.shown);
    const saving = page.saving;
    page.saving = undefined;
    saving.resolve(true);
    await turn();
    page.loads[0].answer.resolve(storeOf(3));
    await turn();
    page.shown = deleting('t2')(page.shown);
    page.follower.storeChanged();
    await turn();
    page.loads[1].answer.resolve(storeOf(3));
    await turn();
    expect(page.log).toEqual([
      'hold',
      'loaded t1 t2 t3',
      'release',
      'hold',
      'loaded t1 t2 t3',
      'release',
    ]);
  });

  test('a failed load reports its text and lets the held saves go as they are, changes or not', async () => {
    const page = followedPage();
    page.follower.storeChanged();
    await turn();
    page.shown = adding('n')(page.shown);
    page.loads[0].answer.reject('Could not open the database: disk I/O error');
    await turn();
    expect(page.log).toEqual([
      'hold',
      'failed Could not open the database: disk I/O error',
      'release',
    ]);
  });

  test('notices while a load is on its way make one more load after it; those while it waits for the saves, none', async () => {
    const page = followedPage();
    page.saving = deferred<boolean>();
    page.follower.storeChanged();
    page.follower.storeChanged();
    page.follower.storeChanged();
    const saving = page.saving;
    page.saving = undefined;
    saving.resolve(true);
    await turn();
    expect(page.loads).toHaveLength(1);

    page.follower.storeChanged();
    page.follower.storeChanged();
    await turn();
    // One load at a time.
    expect(page.loads).toHaveLength(1);
    page.loads[0].answer.resolve(storeOf(1));
    await turn();
    expect(page.loads).toHaveLength(2);
    page.loads[1].answer.resolve(storeOf(2));
    await turn();
    expect(page.loads).toHaveLength(2);
    expect(page.log).toEqual(['hold', 'loaded t1', 'release', 'hold', 'loaded t1 t2', 'release']);

    // Idle again: the next notice loads at once.
    page.follower.storeChanged();
    await turn();
    expect(page.loads).toHaveLength(3);
  });

  test('stop lets the held saves go at once; the answer on its way is dropped and notices load nothing', async () => {
    const page = followedPage();
    page.follower.storeChanged();
    await turn();
    page.shown = adding('n')(page.shown);
    page.follower.stop();
    expect(page.log).toEqual(['hold', 'release']);
    page.loads[0].answer.resolve(storeOf(3));
    page.follower.storeChanged();
    await turn();
    expect(page.log).toEqual(['hold', 'release']);
    expect(page.loads).toHaveLength(1);
  });

  test('a load that throws at once is a failure that lets the held saves go, and the next notice loads again', async () => {
    const log: string[] = [];
    let attempts = 0;
    let shown = stored;
    const follower = followStore({
      whenSaved: () => Promise.resolve(true),
      shown: () => shown,
      holdSaves: () => {
        log.push('hold');
        return (replacement) => log.push(replacement ? 'release with' : 'release');
      },
      load: () => {
        attempts += 1;
        throw new Error('no bridge');
      },
      loaded: () => log.push('loaded'),
      failed: (message) => log.push(`failed ${message}`),
    });
    follower.storeChanged();
    await turn();
    shown = adding('n')(shown);
    follower.storeChanged();
    await turn();
    expect(attempts).toBe(2);
    const once = ['hold', 'failed no bridge', 'release'];
    expect(log).toEqual([...once, ...once]);
  });
});
