import { afterEach, describe, expect, test, vi } from 'vitest';
import { seedWorkspace } from '../logic/seed';
import type { AppData } from '../logic/types';
import { deferred, type Deferred } from '../test-support/fake-bridge';
import { fakeFrames } from '../test-support/fake-frames';
import { afterNextFrame, createSaveChain, frameWaitLimitMs, holdWaitLimitMs } from './save-chain';

function workspaceNamed(name: string): AppData {
  const seed = seedWorkspace(new Date(2026, 6, 24));
  return { ...seed, projects: [{ ...seed.projects[0], name }] };
}

describe('createSaveChain', () => {
  test('runs one save at a time, in order, after the frame, and reports each outcome in order', async () => {
    const frames = fakeFrames();
    const pending: { data: AppData; done: Deferred<void> }[] = [];
    const reports: (string | null)[] = [];
    const chain = createSaveChain(
      (data) => {
        const done = deferred<void>();
        pending.push({ data, done });
        return done.promise;
      },
      (message) => reports.push(message),
      frames.afterFrame,
    );
    const names = () => pending.map((p) => p.data.projects[0].name);

    chain.append(workspaceNamed('one'));
    chain.append(workspaceNamed('two'));
    const last = chain.append(workspaceNamed('three'));
    await new Promise((r) => setTimeout(r, 0));
    // Nothing is serialised or sent before the frame that shows the changes.
    expect(names()).toEqual([]);
    expect(frames.waiting()).toBe(3);

    frames.draw();
    await new Promise((r) => setTimeout(r, 0));
    expect(names()).toEqual(['one']);

    // The frame is past for the saves behind it: each starts as soon as the one before ends.
    pending[0].done.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(names()).toEqual(['one', 'two']);

    pending[1].done.reject('Could not save the workspace: disk I/O error');
    await new Promise((r) => setTimeout(r, 0));
    expect(names()).toEqual(['one', 'two', 'three']);
    pending[2].done.resolve();
    await last;

    expect(reports).toEqual([
      null,
      'Changes are not saved: Could not save the workspace: disk I/O error',
      null,
    ]);
  });

  test('a save appended while another runs waits for its own frame as well', async () => {
    const frames = fakeFrames();
    const pending: { data: AppData; done: Deferred<void> }[] = [];
    const chain = createSaveChain(
      (data) => {
        const done = deferred<void>();
        pending.push({ data, done });
        return done.promise;
      },
      () => undefined,
      frames.afterFrame,
    );
    chain.append(workspaceNamed('first'));
    frames.draw();
    await new Promise((r) => setTimeout(r, 0));
    expect(pending).toHaveLength(1);

    const second = chain.append(workspaceNamed('second'));
    pending[0].done.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(pending).toHaveLength(1);

    frames.draw();
    await new Promise((r) => setTimeout(r, 0));
    expect(pending.map((p) => p.data.projects[0].name)).toEqual(['first', 'second']);
    pending[1].done.resolve();
    await second;
  });

  test('a failed wait for the frame still lets the save run', async () => {
    const saved: string[] = [];
    const chain = createSaveChain(
      (data) => {
        saved.push(data.projects[0].name);
        return Promise.resolve();
      },
      () => undefined,
      () => Promise.reject(new Error('no frames here')),
    );
    await chain.append(workspaceNamed('kept'));
    expect(saved).toEqual(['kept']);
  });

  test.each([
    { name: 'a plain text', reason: 'database is locked', want: 'database is locked' },
    { name: 'an Error', reason: new Error('bridge gone'), want: 'bridge gone' },
    { name: 'another value', reason: 42, want: '42' },
  ])('a rejection with $name is shown as its text', async ({ reason, want }) => {
    const reports: (string | null)[] = [];
    const chain = createSaveChain(
      () => Promise.reject(reason),
      (message) => reports.push(message),
    );
    await chain.append(workspaceNamed('x'));
    expect(reports).toEqual([`Changes are not saved: ${want}`]);
  });

  test('a flush sends every save waiting for its frame at once, in order, and settles after the last answer', async () => {
    const frames = fakeFrames();
    const pending: { data: AppData; done: Deferred<void> }[] = [];
    const chain = createSaveChain(
      (data) => {
        const done = deferred<void>();
        pending.push({ data, done });
        return done.promise;
      },
      () => undefined,
      frames.afterFrame,
    );
    const names = () => pending.map((p) => p.data.projects[0].name);
    chain.append(workspaceNamed('ticked'));
    chain.append(workspaceNamed('added'));
    let flushed = false;
    const flush = chain.flush().then(() => {
      flushed = true;
    });
    // No frame is drawn: a closing window shows none.
    await new Promise((r) => setTimeout(r, 0));
    expect(names()).toEqual(['ticked']);
    pending[0].done.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(names()).toEqual(['ticked', 'added']);
    // A change made while the flush waits goes out without a frame too, and is waited for.
    chain.append(workspaceNamed('late'));
    pending[1].done.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(names()).toEqual(['ticked', 'added', 'late']);
    expect(flushed).toBe(false);
    pending[2].done.reject('Could not save Veltrow data: disk I/O error');
    await flush;
    expect(flushed).toBe(true);
  });

  test('a flush with nothing queued settles at once', async () => {
    const chain = createSaveChain(
      () => Promise.resolve(),
      () => undefined,
      fakeFrames().afterFrame,
    );
    await expect(chain.flush()).resolves.toBeUndefined();
  });

  test('busy from an append until its save is answered; idle waits for saves appended meanwhile, without ending their frame waits', async () => {
    const frames = fakeFrames();
    const pending: { data: AppData; done: Deferred<void> }[] = [];
    const chain = createSaveChain(
      (data) => {
        const done = deferred<void>();
        pending.push({ data, done });
        return done.promise;
      },
      () => undefined,
      frames.afterFrame,
    );
    expect(chain.busy()).toBe(false);
    await expect(chain.idle()).resolves.toBeUndefined();

    chain.append(workspaceNamed('first'));
    // Waiting for its frame, a save is already under way.
    expect(chain.busy()).toBe(true);
    let idle = false;
    const waiting = chain.idle().then(() => {
      idle = true;
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(pending).toHaveLength(0);
    frames.draw();
    await new Promise((r) => setTimeout(r, 0));
    chain.append(workspaceNamed('second'));
    pending[0].done.reject('Could not save Veltrow data: disk I/O error');
    await new Promise((r) => setTimeout(r, 0));
    // The first failed, the second still waits for its frame: neither busy nor idle is over.
    expect(pending).toHaveLength(1);
    expect(chain.busy()).toBe(true);
    expect(idle).toBe(false);
    frames.draw();
    await new Promise((r) => setTimeout(r, 0));
    expect(chain.busy()).toBe(true);
    pending[1].done.resolve();
    await waiting;
    expect(idle).toBe(true);
    expect(chain.busy()).toBe(false);
  });

  test('a save that throws at once still lets the next one run', async () => {
    let calls = 0;
    const reports: (string | null)[] = [];
    const chain = createSaveChain(
      () => {
        calls += 1;
        if (calls === 1) throw new Error('synchronous failure');
        return Promise.resolve();
      },
      (message) => reports.push(message),
    );
    chain.append(workspaceNamed('a'));
    await chain.append(workspaceNamed('b'));
    expect(calls).toBe(2);
    expect(reports).toEqual(['Changes are not saved: synchronous failure', null]);
  });
});

describe('a hold on the save chain', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  /** A chain whose saves wait for the test's answer, and its frames drawn when the test says. */
  function heldChain() {
    const frames = fakeFrames();
    const pending: { data: AppData; done: Deferred<void> }[] = [];
    const chain = createSaveChain(
      (data) => {
        const done = deferred<void>();
        pending.push({ data, done });
        return done.promise;
      },
      () => undefined,
      frames.afterFrame,
    );
    const names = () => pending.map((p) => p.data.projects[0].name);
    /** Answers every save sent so far, and those it lets go, until none is left. */
    const answerAll = async () => {
      for (let i = 0; i < pending.length; i += 1) {
        pending[i].done.resolve();
        await new Promise((r) => setTimeout(r, 0));
      }
    };
    return { frames, pending, chain, names, answerAll };
  }
  const turn = () => new Promise((r) => setTimeout(r, 0));

  test.each([
    { name: 'without a workspace, the held saves go as they were, in order', with: undefined },
    { name: 'with a workspace, one save of it goes in their place', with: 'rebased' },
  ])('the hold ends: $name', async ({ with: replacement }) => {
    const { frames, chain, names, answerAll } = heldChain();
    void chain.append(workspaceNamed('before'));
    const release = chain.hold();
    let settled = 0;
    for (const name of ['one', 'two']) {
      void chain.append(workspaceNamed(name)).then(() => {
        settled += 1;
      });
    }
    frames.draw();
    await turn();
    await answerAll();
    // A save appended before the hold goes as usual; those after it wait, frame or not.
    expect(names()).toEqual(['before']);
    expect(chain.busy()).toBe(true);

    release(replacement === undefined ? undefined : workspaceNamed(replacement));
    if (replacement !== undefined) {
      // In their place, it waits for the frame that shows it.
      await turn();
      expect(names()).toEqual(['before']);
      frames.draw();
    }
    await turn();
    expect(settled).toBe(0);
    await answerAll();
    expect(names()).toEqual([
      'before',
      ...(replacement === undefined ? ['one', 'two'] : ['rebased']),
    ]);
    expect(settled).toBe(2);
    expect(chain.busy()).toBe(false);
    // Ended, the hold keeps nothing back.
    void chain.append(workspaceNamed('after'));
    frames.draw();
    await turn();
    expect(names().at(-1)).toBe('after');
  });

  test('idle waits for the hold to end and for what it lets go', async () => {
    const { frames, chain, answerAll } = heldChain();
    const release = chain.hold();
    void chain.append(workspaceNamed('held'));
    frames.draw();
    let idle = false;
    void chain.idle().then(() => {
      idle = true;
    });
    await turn();
    expect(idle).toBe(false);
    release();
    await turn();
    expect(idle).toBe(false);
    await answerAll();
    expect(idle).toBe(true);
  });

  test('a flush waits for the hold to end, then sends what goes in its place at once', async () => {
    const { chain, names, answerAll } = heldChain();
    const release = chain.hold();
    void chain.append(workspaceNamed('held'));
    let flushed = false;
    const flush = chain.flush().then(() => {
      flushed = true;
    });
    await turn();
    expect(names()).toEqual([]);
    release(workspaceNamed('rebased'));
    // No frame is drawn: a closing window shows none.
    await turn();
    expect(names()).toEqual(['rebased']);
    expect(flushed).toBe(false);
    await answerAll();
    await flush;
    expect(names()).toEqual(['rebased']);
  });

  test('a flush lets a hold that does not end in time go as it is; a workspace given after that goes too', async () => {
    vi.useFakeTimers();
    const { chain, names, pending } = heldChain();
    const release = chain.hold();
    void chain.append(workspaceNamed('one'));
    void chain.append(workspaceNamed('two'));
    let flushed = false;
    void chain.flush().then(() => {
      flushed = true;
    });
    await vi.advanceTimersByTimeAsync(holdWaitLimitMs - 1);
    expect(names()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(names()).toEqual(['one']);
    pending[0].done.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(names()).toEqual(['one', 'two']);
    expect(flushed).toBe(false);
    pending[1].done.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(flushed).toBe(true);

    release(workspaceNamed('rebased'));
    await vi.advanceTimersByTimeAsync(0);
    expect(names()).toEqual(['one', 'two', 'rebased']);
  });
});

describe('afterNextFrame', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  test('resolves in a task after the next animation frame, not before', async () => {
    const callbacks: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
      callbacks.push(callback);
      return callbacks.length;
    });
    let done = false;
    const waiting = afterNextFrame().then(() => {
      done = true;
    });
    await new Promise((r) => setTimeout(r, 20));
    expect(done).toBe(false);
    expect(callbacks).toHaveLength(1);

    callbacks[0](performance.now());
    // Still inside the frame: the wait ends in a task after it.
    await Promise.resolve();
    expect(done).toBe(false);
    await waiting;
    expect(done).toBe(true);
  });

  test('resolves at once in a hidden page, and as soon as a shown one is hidden', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('requestAnimationFrame', () => 1);
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    let hiddenDone = false;
    void afterNextFrame().then(() => {
      hiddenDone = true;
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(hiddenDone).toBe(true);

    visibility.mockReturnValue('visible');
    let shownDone = false;
    void afterNextFrame().then(() => {
      shownDone = true;
    });
    await vi.advanceTimersByTimeAsync(10);
    expect(shownDone).toBe(false);
    visibility.mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect(shownDone).toBe(true);
  });

  test('resolves after a while when no frame comes to a shown page', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('requestAnimationFrame', () => 1);
    let done = false;
    void afterNextFrame().then(() => {
      done = true;
    });
    await vi.advanceTimersByTimeAsync(frameWaitLimitMs - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});
