import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { storageKey } from '../bridge/native-bridge';
import type { AppData } from '../logic/types';
import {
  deferred,
  FakeBridge,
  installBridge,
  memoryStore,
  type Deferred,
} from '../test-support/fake-bridge';
import { fakeFrames } from '../test-support/fake-frames';
import { loadingTextsDelayMs } from '../state/use-app-state';
import { App } from './app';

let uninstall: (() => void) | undefined;
afterEach(() => {
  cleanup();
  uninstall?.();
  uninstall = undefined;
  localStorage.clear();
  vi.restoreAllMocks();
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const wait = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));

// Frames come only when a test draws one, so that it can see what happens before and after.
let frames = fakeFrames();
afterEach(() => {
  frames = fakeFrames();
});
const renderApp = () => render(<App afterFrame={frames.afterFrame} />);
/** Lets the page act, draws the frame that shows the result, and lets what follows it run. */
const settle = async () => {
  await flush();
  act(() => frames.draw());
  await flush();
};

function rowTitles(): string[] {
  return [...document.querySelectorAll('.task .task-body b')].map((b) => b.textContent ?? '');
}

const storedWorkspace: AppData = {
  projects: [
    { id: 'p', name: 'Stored project', description: '', color: '#3e8ed0', createdAt: 'x' },
  ],
  tasks: [
    {
      id: 's1',
      projectId: 'p',
      title: 'Stored task',
      note: '',
      dueDate: '',
      priority: 'low',
      completed: false,
      createdAt: 'x',
      completedAt: null,
    },
  ],
};

describe('start-up inside the shell', () => {
  test('first run: a slow store gets the loading texts, then the seed shows and is saved once', async () => {
    const store = memoryStore();
    const answer = deferred<void>();
    const bridge = new FakeBridge({
      load_data: async (args) => {
        await answer.promise;
        return store.load(args);
      },
      save_data: store.save,
    });
    uninstall = installBridge(bridge);
    const { container } = renderApp();
    await flush();
    expect(container.innerHTML).toBe('');
    // Halfway there (with room for a slow machine), still nothing.
    await wait(loadingTextsDelayMs / 2);
    expect(container.innerHTML).toBe('');
    await wait(loadingTextsDelayMs / 2 + 50);
    expect(screen.getByRole('heading', { name: 'Opening your workspace' })).toBeTruthy();
    expect(screen.getByText('Preparing the local SQLite database...')).toBeTruthy();
    answer.resolve();
    await flush();
    // The workspace is on screen before its save is serialised and sent.
    expect(rowTitles()).toContain('Review final homepage copy');
    expect(bridge.commands()).toEqual(['load_data']);
    await settle();
    expect(bridge.commands()).toEqual(['load_data', 'save_data']);
    const offered = (bridge.calls[0].snapshot as { initialData: AppData }).initialData;
    expect(offered.tasks.map((t) => t.id)).toEqual(['t1', 't2', 't3', 't4', 't5']);
    expect(bridge.saves()[0]).toEqual(offered);
  });

  test('a store that answers before the loading texts are due goes straight to the workspace', async () => {
    const store = memoryStore();
    uninstall = installBridge(new FakeBridge({ load_data: store.load, save_data: store.save }));
    let sawStorageScreen = false;
    const watch = new MutationObserver(() => {
      if (document.querySelector('.storage-screen')) sawStorageScreen = true;
    });
    watch.observe(document.body, { childList: true, subtree: true });
    try {
      renderApp();
      await flush();
      expect(rowTitles()).toContain('Review final homepage copy');
      // The delay's timer is gone with the load: nothing comes after its time either.
      await wait(loadingTextsDelayMs + 50);
      expect(document.querySelector('.app-shell')).not.toBeNull();
      expect(sawStorageScreen).toBe(false);
    } finally {
      watch.disconnect();
    }
  });

  test('a workspace left in browser storage is offered, and the key goes after the load', async () => {
    localStorage.setItem(storageKey, JSON.stringify(storedWorkspace));
    const store = memoryStore();
    const bridge = new FakeBridge({ load_data: store.load, save_data: store.save });
    uninstall = installBridge(bridge);
    renderApp();
    await flush();
    expect((bridge.calls[0].snapshot as { initialData: AppData }).initialData).toEqual(
      storedWorkspace,
    );
    expect(rowTitles()).toEqual(['Stored task']);
    expect(localStorage.getItem(storageKey)).toBeNull();
  });

  test('a later run shows the store content and drops the browser copy all the same', async () => {
    localStorage.setItem(storageKey, JSON.stringify(storedWorkspace));
    const store = memoryStore({ projects: [], tasks: [] });
    uninstall = installBridge(new FakeBridge({ load_data: store.load, save_data: store.save }));
    renderApp();
    await flush();
    expect(screen.getByRole('heading', { name: 'Your list is clear' })).toBeTruthy();
    expect(localStorage.getItem(storageKey)).toBeNull();
  });

  test('a failed load shows its text and "Try again"; the retry reads storage again', async () => {
    localStorage.setItem(storageKey, 'not json');
    let attempts = 0;
    const second = deferred<void>();
    const store = memoryStore();
    const bridge = new FakeBridge({
      load_data: async (args) => {
        attempts += 1;
        if (attempts === 1) throw 'Could not open the database: unable to open database file';
        await second.promise;
        return store.load(args);
      },
      save_data: store.save,
    });
    uninstall = installBridge(bridge);
    renderApp();
    await flush();
    expect(screen.getByRole('heading', { name: 'Veltrow could not open its data' })).toBeTruthy();
    expect(
      screen.getByText('Could not open the database: unable to open database file'),
    ).toBeTruthy();
    expect(localStorage.getItem(storageKey)).toBe('not json');
    expect(bridge.commands()).toEqual(['load_data']);

    localStorage.setItem(storageKey, JSON.stringify(storedWorkspace));
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByRole('heading', { name: 'Opening your workspace' })).toBeTruthy();
    second.resolve();
    await flush();
    expect(rowTitles()).toEqual(['Stored task']);
    expect((bridge.calls[1].snapshot as { initialData: AppData }).initialData).toEqual(
      storedWorkspace,
    );
    expect(localStorage.getItem(storageKey)).toBeNull();
  });

  test('a load result arriving after the view is gone acts on nothing', async () => {
    const answer = deferred<AppData>();
    const bridge = new FakeBridge({ load_data: () => answer.promise, save_data: async () => null });
    localStorage.setItem(storageKey, JSON.stringify(storedWorkspace));
    uninstall = installBridge(bridge);
    const view = renderApp();
    view.unmount();
    answer.resolve(storedWorkspace);
    await flush();
    expect(bridge.commands()).toEqual(['load_data']);
    expect(localStorage.getItem(storageKey)).not.toBeNull();
  });
});

describe('the save chain on screen', () => {
  test('slow saves run one at a time in order with full snapshots; a failure shows the banner until the next success', async () => {
    const pending: Deferred<unknown>[] = [];
    const store = memoryStore();
    const bridge = new FakeBridge({
      load_data: store.load,
      save_data: () => {
        const d = deferred<unknown>();
        pending.push(d);
        return d.promise;
      },
    });
    uninstall = installBridge(bridge);
    renderApp();
    await settle();
    expect(pending).toHaveLength(1); // the save right after the load

    // Three changes while that first save is still under way.
    const checks = () => screen.getAllByRole('button', { name: 'Complete task' });
    fireEvent.click(checks()[0]);
    fireEvent.click(checks()[0]);
    fireEvent.click(screen.getAllByRole('button', { name: 'Reopen task' })[0]);
    await settle();
    expect(pending).toHaveLength(1);
    expect(bridge.maxOutstanding).toBe(1);

    pending[0].resolve(null);
    await settle();
    expect(pending).toHaveLength(2);
    pending[1].reject('Could not save the workspace: database is locked');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      'Changes are not saved: Could not save the workspace: database is locked',
    );
    pending[2].resolve(null);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(''); // the next success clears it
    expect(document.querySelector('.storage-warning')).toBeNull();
    pending[3].reject(new Error('disk full'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Changes are not saved: disk full');

    fireEvent.click(screen.getAllByRole('button', { name: 'Complete task' })[0]);
    await settle();
    pending[4].resolve(null);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('');

    expect(bridge.maxOutstanding).toBe(1);
    const saves = bridge.saves();
    expect(saves).toHaveLength(5);
    const doneIds = saves.map((s) =>
      s.tasks
        .filter((t) => t.completed)
        .map((t) => t.id)
        .sort(),
    );
    expect(doneIds).toEqual([
      ['t3'],
      ['t1', 't3'],
      ['t1', 't2', 't3'],
      ['t1', 't2'],
      ['t1', 't2', 't3'],
    ]);
    for (const s of saves) expect(s.tasks).toHaveLength(5);
  });

  test('view changes, dialogs and the pop issue no save', async () => {
    const store = memoryStore();
    const bridge = new FakeBridge({ load_data: store.load, save_data: store.save });
    uninstall = installBridge(bridge);
    renderApp();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /Open work/ }));
    fireEvent.change(screen.getByPlaceholderText('Search tasks...'), { target: { value: 'copy' } });
    fireEvent.click(screen.getByRole('button', { name: /Mobile app/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Project menu' }));
    fireEvent.click(screen.getByRole('button', { name: 'Privacy' }));
    await settle();
    expect(bridge.commands()).toEqual(['load_data', 'save_data']);
  });
});

describe('every operation saves exactly once', () => {
  test('add, complete, reopen, edit unchanged, delete, create project, delete project', async () => {
    const store = memoryStore();
    const bridge = new FakeBridge({ load_data: store.load, save_data: store.save });
    uninstall = installBridge(bridge);
    Object.defineProperty(window, 'confirm', {
      value: () => true,
      configurable: true,
      writable: true,
    });
    renderApp();
    await settle();
    const saveCount = () => bridge.saves().length;
    const within = (selector: string) => document.querySelector<HTMLElement>(selector)!;
    const steps: [string, () => void][] = [
      [
        'add',
        () => {
          fireEvent.click(within('.topbar .primary'));
          const title = screen.getByPlaceholderText('What needs to get done?');
          fireEvent.change(title, { target: { value: 'New one' } });
          fireEvent.submit(title);
        },
      ],
      [
        'complete',
        () => fireEvent.click(screen.getAllByRole('button', { name: 'Complete task' })[0]),
      ],
      ['reopen', () => fireEvent.click(screen.getAllByRole('button', { name: 'Reopen task' })[0])],
      [
        'save details unchanged',
        () => {
          fireEvent.click(screen.getAllByRole('button', { name: 'Edit task' })[0]);
          fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
        },
      ],
      [
        'delete task',
        () => {
          fireEvent.click(screen.getAllByRole('button', { name: 'Edit task' })[0]);
          fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
        },
      ],
      [
        'create project',
        () => {
          fireEvent.click(screen.getByRole('button', { name: 'Create project' }));
          const name = screen.getByPlaceholderText('e.g. Client launch');
          fireEvent.change(name, { target: { value: 'Extra' } });
          fireEvent.submit(name);
        },
      ],
      [
        'delete project',
        () => {
          fireEvent.click(screen.getByRole('button', { name: 'Project menu' }));
          fireEvent.click(screen.getByRole('button', { name: 'Delete project' }));
        },
      ],
    ];
    for (const [name, step] of steps) {
      const before = saveCount();
      step();
      await flush();
      // Nothing is sent before the frame that shows the change.
      expect({ name, saves: saveCount() - before }).toEqual({ name, saves: 0 });
      await settle();
      expect({ name, saves: saveCount() - before }).toEqual({ name, saves: 1 });
      expect(store.stored).toEqual(bridge.saves().at(-1));
    }
    Reflect.deleteProperty(window, 'confirm');
    expect(store.stored?.projects.map((p) => p.id)).toEqual(['launch', 'mobile', 'ops']);
    expect(store.stored?.tasks).toHaveLength(5);
  });
});

describe('outside the shell', () => {
  test('shows the seed at once, sends nothing and never touches browser storage', async () => {
    const getItem = vi.spyOn(Storage.prototype, 'getItem');
    const removeItem = vi.spyOn(Storage.prototype, 'removeItem');
    const bridge = new FakeBridge({});
    window.veltrowBridge = bridge; // present but unmarked: must be ignored
    uninstall = () => delete window.veltrowBridge;
    renderApp();
    expect(rowTitles()).toHaveLength(5);
    fireEvent.click(screen.getAllByRole('button', { name: 'Complete task' })[0]);
    await flush();
    expect(screen.getAllByRole('button', { name: 'Reopen task' })).toHaveLength(2);
    expect(bridge.calls).toEqual([]);
    expect(getItem).not.toHaveBeenCalled();
    expect(removeItem).not.toHaveBeenCalled();
  });
});
