import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { storageKey } from '../bridge/native-bridge';
import type { AppData } from '../logic/types';
import { seedWorkspace } from '../logic/seed';
import {
  deferred,
  FakeBridge,
  installBridge,
  memoryStore,
  type Deferred,
  type Handler,
} from '../test-support/fake-bridge';
import { fakeFrames } from '../test-support/fake-frames';
import { deletedElsewhere, loadingTextsDelayMs } from '../state/use-app-state';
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

describe('following changes made elsewhere', () => {
  /**
   * A shell over a store in memory. The first load answers at once; later ones, and every save,
   * answer as the test's handlers say (by default at once, from the store).
   */
  function shell(handlers: { reload?: Handler; save?: Handler } = {}) {
    const store = memoryStore();
    let loads = 0;
    const bridge = new FakeBridge({
      load_data: (args) => {
        loads += 1;
        return loads === 1 || !handlers.reload ? store.load(args) : handlers.reload(args);
      },
      save_data: handlers.save ?? store.save,
    });
    uninstall = installBridge(bridge);
    /** Changes the stored workspace as another window would, and tells the page. */
    const changeElsewhere = (change: (workspace: AppData) => void) => {
      const workspace = JSON.parse(JSON.stringify(store.stored)) as AppData;
      change(workspace);
      store.replace(workspace);
      act(() => bridge.storeChanged());
    };
    return { bridge, store, changeElsewhere };
  }
  const commandsAfterStart = (bridge: FakeBridge) => bridge.commands().slice(2);
  const pageStatus = () =>
    [...document.querySelectorAll<HTMLElement>('[role="status"]')].find(
      (region) => region.closest('[role="dialog"]') === null,
    )?.textContent;
  const renamed = (id: string, title: string) => (workspace: AppData) => {
    workspace.tasks = workspace.tasks.map((t) => (t.id === id ? { ...t, title } : t));
  };
  const watchForStorageScreen = () => {
    const seen = { storageScreen: false };
    const watch = new MutationObserver(() => {
      if (document.querySelector('.storage-screen')) seen.storageScreen = true;
    });
    watch.observe(document.body, { childList: true, subtree: true });
    return { seen, stop: () => watch.disconnect() };
  };

  test('shows in place without the loading screen, keeping view, filter, search, scroll and focus; nothing is saved back', async () => {
    const { bridge, changeElsewhere } = shell();
    renderApp();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /^Website launch/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Active' }));
    const search = screen.getByPlaceholderText<HTMLInputElement>('Search tasks...');
    fireEvent.change(search, { target: { value: 'co' } });
    search.focus();
    const main = document.querySelector('main')!;
    main.scrollTop = 40;
    expect(rowTitles()).toEqual(['Review final homepage copy', 'Connect the contact form']);

    const watch = watchForStorageScreen();
    try {
      changeElsewhere((workspace) => {
        renamed('t1', 'Review final homepage copy again')(workspace);
        workspace.tasks = workspace.tasks.filter((t) => t.id !== 't2');
        workspace.tasks.push({ ...workspace.tasks[0], id: 't6', title: 'Collect quotes' });
      });
      await flush();
    } finally {
      watch.stop();
    }
    expect(watch.seen.storageScreen).toBe(false);
    expect(rowTitles()).toEqual(['Review final homepage copy again', 'Collect quotes']);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Website launch');
    expect(screen.getByRole('button', { name: 'Active' }).getAttribute('aria-pressed')).toBe(
      'true',
    );
    expect(search.value).toBe('co');
    expect(document.activeElement).toBe(search);
    expect(document.querySelector('main')).toBe(main);
    expect(main.scrollTop).toBe(40);
    // The load offered what the page showed; the store already holds what it answered.
    expect(commandsAfterStart(bridge)).toEqual(['load_data']);
    const offered = (bridge.calls[2].snapshot as { initialData: AppData }).initialData;
    expect(offered.tasks.find((t) => t.id === 't2')?.title).toBe('Connect the contact form');
    await settle();
    expect(commandsAfterStart(bridge)).toEqual(['load_data']);
  });

  test.each([
    {
      name: 'whose task is gone closes and says so',
      change: (workspace: AppData) => {
        workspace.tasks = workspace.tasks.filter((t) => t.id !== 't1');
      },
      open: false,
      said: deletedElsewhere.task,
    },
    {
      name: 'whose task was changed elsewhere stays, with what was typed',
      change: (workspace: AppData) => {
        renamed('t1', 'Renamed elsewhere')(workspace);
        workspace.tasks = workspace.tasks.map((t) =>
          t.id === 't1' ? { ...t, completed: true, completedAt: '2026-07-24T10:00:00.000Z' } : t,
        );
      },
      open: true,
      said: '',
    },
  ])('a task dialog $name', async ({ change, open, said }) => {
    const { bridge, changeElsewhere } = shell();
    renderApp();
    await settle();
    const edit = screen.getAllByRole('button', { name: 'Edit task' })[0];
    edit.focus();
    fireEvent.click(edit);
    const title = within(screen.getByRole('dialog')).getByRole<HTMLInputElement>('textbox', {
      name: 'Task',
    });
    expect(title.value).toBe('Review final homepage copy');
    fireEvent.change(title, { target: { value: 'Typed here' } });

    changeElsewhere(change);
    await flush();
    expect(screen.queryByRole('dialog') !== null).toBe(open);
    expect(pageStatus()).toBe(said);
    if (!open) {
      // The focus goes where it goes when the dialog's row is deleted here: the row in its place.
      expect(document.activeElement?.getAttribute('aria-label')).toBe('Edit task');
      return;
    }
    expect(title.value).toBe('Typed here');
    expect(document.activeElement).toBe(title);
    expect(rowTitles()).toContain('Renamed elsewhere');
    // Saved, the dialog's fields go with the done state the store holds now.
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    await settle();
    const saved = bridge
      .saves()
      .at(-1)
      ?.tasks.find((t) => t.id === 't1');
    expect(saved).toMatchObject({ title: 'Typed here', completed: true });
    expect(saved?.completedAt).toBe('2026-07-24T10:00:00.000Z');
  });

  test('a selected project that is gone falls back to all tasks and says so', async () => {
    const { changeElsewhere } = shell();
    renderApp();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /^Mobile app/ }));
    const toolbar = within(document.querySelector<HTMLElement>('.toolbar')!);
    fireEvent.click(toolbar.getByRole('button', { name: 'Completed' }));
    changeElsewhere((workspace) => {
      workspace.projects = workspace.projects.filter((p) => p.id !== 'mobile');
      workspace.tasks = workspace.tasks.filter((t) => t.projectId !== 'mobile');
    });
    await flush();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('All tasks');
    // As after deleting the project here, the view shows every task again.
    expect(toolbar.getByRole('button', { name: /^All/ }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.queryByRole('button', { name: /^Mobile app/ })).toBeNull();
    expect(rowTitles()).toHaveLength(4);
    expect(pageStatus()).toBe(deletedElsewhere.project);
  });

  test('waits for a change still on its way to the store, then loads what holds it', async () => {
    const pending: Deferred<unknown>[] = [];
    const { bridge, store, changeElsewhere } = shell({
      save: (args) => {
        const answer = deferred<unknown>();
        pending.push(answer);
        return answer.promise.then(() => store.save(args));
      },
    });
    renderApp();
    await settle();
    pending[0].resolve(null);
    await flush();

    fireEvent.click(screen.getAllByRole('button', { name: 'Complete task' })[0]);
    // The notice comes before the frame that shows the change, so before its save went out.
    changeElsewhere(renamed('t5', 'Renamed elsewhere'));
    await settle();
    expect(commandsAfterStart(bridge)).toEqual(['save_data']);
    pending[1].resolve(null);
    await flush();
    expect(commandsAfterStart(bridge)).toEqual(['save_data', 'load_data']);
    // The fake store takes the save whole, as a store that merges would give back the change.
    const offered = (bridge.calls[3].snapshot as { initialData: AppData }).initialData;
    expect(offered.tasks.find((t) => t.id === 't1')?.completed).toBe(true);
    expect(screen.getAllByRole('button', { name: 'Reopen task' })).toHaveLength(2);
  });

  /**
   * A shell whose loads after the first wait for the test, which answers each with what the store
   * holds then. The clock stands still, and moves only when the test says.
   */
  function slowReloads(handlers: { save?: Handler } = {}) {
    const answers: Deferred<AppData>[] = [];
    const made = shell({
      reload: () => {
        const answer = deferred<AppData>();
        answers.push(answer);
        return answer.promise;
      },
      ...handlers,
    });
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(changedAt);
    /** Answers the load on its way with the store's workspace, at a later moment. */
    const answerLoad = () => {
      vi.setSystemTime(answeredAt);
      answers.at(-1)!.resolve(JSON.parse(JSON.stringify(made.store.stored)) as AppData);
    };
    return { ...made, answers, answerLoad };
  }
  const changedAt = new Date(2026, 6, 24, 10, 0, 0, 0);
  const answeredAt = new Date(2026, 6, 24, 10, 1, 0, 0);
  afterEach(() => {
    vi.useRealTimers();
  });
  const taskOf = (workspace: AppData | undefined, id: string) =>
    workspace?.tasks.find((t) => t.id === id);
  const addThroughComposer = (title: string) => {
    fireEvent.click(document.querySelector<HTMLElement>('.topbar .primary')!);
    const field = screen.getByPlaceholderText('What needs to get done?');
    fireEvent.change(field, { target: { value: title } });
    fireEvent.submit(field);
  };
  const openFirstTask = (title: string) => {
    fireEvent.click(screen.getAllByRole('button', { name: 'Edit task' })[0]);
    const field = within(screen.getByRole('dialog')).getByRole<HTMLInputElement>('textbox', {
      name: 'Task',
    });
    fireEvent.change(field, { target: { value: title } });
  };

  test.each([
    {
      name: 'a tick keeps the change made elsewhere, and the moment it was made',
      elsewhere: renamed('t5', 'Renamed elsewhere'),
      before: () => undefined,
      during: () => fireEvent.click(screen.getAllByRole('button', { name: 'Complete task' })[0]),
      shown: ['Renamed elsewhere'],
      hidden: [],
      check: (saved: AppData) => {
        expect(taskOf(saved, 't5')?.title).toBe('Renamed elsewhere');
        expect(taskOf(saved, 't1')).toMatchObject({
          completed: true,
          completedAt: changedAt.toISOString(),
        });
        expect(saved.tasks).toHaveLength(5);
      },
    },
    {
      name: 'an added task is kept with the id and creation time it was given',
      elsewhere: renamed('t5', 'Renamed elsewhere'),
      before: () => undefined,
      during: () => addThroughComposer('Call the printer'),
      shown: ['Call the printer', 'Renamed elsewhere'],
      hidden: [],
      check: (saved: AppData) => {
        expect(saved.tasks[0]).toMatchObject({
          title: 'Call the printer',
          projectId: 'launch',
          createdAt: changedAt.toISOString(),
        });
        expect(saved.tasks[0].id).toMatch(new RegExp(`^task-${changedAt.getTime()}-[0-9a-z]{6}$`));
        expect(taskOf(saved, 't5')?.title).toBe('Renamed elsewhere');
        expect(saved.tasks).toHaveLength(6);
      },
    },
    {
      // No edit is dropped in silence: a task deleted elsewhere and edited here before the page
      // knew comes back with the edit, in its place.
      name: 'an edit to a task deleted elsewhere keeps the task with the edit',
      elsewhere: (workspace: AppData) => {
        workspace.tasks = workspace.tasks.filter((t) => t.id !== 't1');
      },
      before: () => openFirstTask('Edited here'),
      during: () => fireEvent.click(screen.getByRole('button', { name: 'Save changes' })),
      shown: ['Edited here'],
      hidden: ['Review final homepage copy'],
      check: (saved: AppData) => {
        expect(taskOf(saved, 't1')?.title).toBe('Edited here');
        expect(saved.tasks.map((t) => t.id)).toEqual(['t1', 't2', 't3', 't4', 't5']);
      },
    },
    {
      // The dialog does not show the done state, so its fields do not undo a completion.
      name: 'an edit saved in the dialog keeps a completion made elsewhere',
      elsewhere: (workspace: AppData) => {
        workspace.tasks = workspace.tasks.map((t) =>
          t.id === 't1' ? { ...t, completed: true, completedAt: '2026-07-24T09:00:00.000Z' } : t,
        );
      },
      before: () => openFirstTask('Edited here'),
      during: () => fireEvent.click(screen.getByRole('button', { name: 'Save changes' })),
      shown: ['Edited here'],
      hidden: ['Review final homepage copy'],
      check: (saved: AppData) => {
        expect(taskOf(saved, 't1')).toMatchObject({
          title: 'Edited here',
          completed: true,
          completedAt: '2026-07-24T09:00:00.000Z',
        });
      },
    },
    {
      // A task belongs to a project the workspace holds: the project deleted elsewhere stays for
      // the task added to it here, while its other tasks, unchanged here, go with the deletion.
      name: 'a task added to a project deleted elsewhere keeps the project',
      elsewhere: (workspace: AppData) => {
        workspace.projects = workspace.projects.filter((p) => p.id !== 'launch');
        workspace.tasks = workspace.tasks.filter((t) => t.projectId !== 'launch');
      },
      before: () => undefined,
      during: () => addThroughComposer('Call the printer'),
      shown: ['Call the printer'],
      hidden: ['Review final homepage copy', 'Connect the contact form'],
      check: (saved: AppData) => {
        expect(saved.projects.map((p) => p.id)).toEqual(['launch', 'mobile', 'ops']);
        expect(saved.tasks.filter((t) => t.projectId === 'launch').map((t) => t.title)).toEqual([
          'Call the printer',
        ]);
        expect(saved.tasks.map((t) => t.id).slice(1)).toEqual(['t4', 't5']);
      },
    },
  ])(
    'a change made while the load is on its way is merged with its answer and saved after it: $name',
    async ({ elsewhere, before, during, shown, hidden, check }) => {
      const { bridge, store, changeElsewhere, answers, answerLoad } = slowReloads();
      renderApp();
      await settle();
      before();
      changeElsewhere(elsewhere);
      await flush();
      expect(answers).toHaveLength(1);
      const shownBefore = rowTitles();
      during();
      // Drawn and past its frame, the change is on screen; its save waits for the answer.
      await settle();
      expect(rowTitles()).not.toEqual(shownBefore);
      expect(commandsAfterStart(bridge)).toEqual(['load_data']);

      answerLoad();
      await flush();
      for (const title of shown) expect(rowTitles()).toContain(title);
      for (const title of hidden) expect(rowTitles()).not.toContain(title);
      await settle();
      expect(commandsAfterStart(bridge)).toEqual(['load_data', 'save_data']);
      const saved = bridge.saves().at(-1)!;
      check(saved);
      // What the page shows is what it saved, and the store holds it.
      expect(store.stored).toEqual(saved);
      expect(rowTitles().sort()).toEqual(saved.tasks.map((t) => t.title).sort());
      await settle();
      expect(commandsAfterStart(bridge)).toEqual(['load_data', 'save_data']);
    },
  );

  test('a failed load lets the save held meanwhile go as it was made, and says why in the banner', async () => {
    const saveAnswers: Deferred<unknown>[] = [];
    let starting = true;
    const { bridge, store, changeElsewhere, answers } = slowReloads({
      save: (args) => {
        if (starting) return store.save(args);
        const answer = deferred<unknown>();
        saveAnswers.push(answer);
        return answer.promise.then(() => store.save(args));
      },
    });
    renderApp();
    await settle();
    starting = false;
    changeElsewhere(renamed('t5', 'Renamed elsewhere'));
    await flush();
    const offered = (bridge.calls[2].snapshot as { initialData: AppData }).initialData;
    fireEvent.click(screen.getAllByRole('button', { name: 'Complete task' })[0]);
    await settle();
    expect(commandsAfterStart(bridge)).toEqual(['load_data']);

    answers[0].reject('Could not open the database: disk I/O error');
    await flush();
    expect(commandsAfterStart(bridge)).toEqual(['load_data', 'save_data']);
    expect(bridge.saves().at(-1)).toEqual({
      ...offered,
      tasks: offered.tasks.map((t) =>
        t.id === 't1' ? { ...t, completed: true, completedAt: changedAt.toISOString() } : t,
      ),
    });
    expect(rowTitles()).not.toContain('Renamed elsewhere');
    expect(document.querySelector('.storage-warning')?.textContent).toBe(
      'Could not open the database: disk I/O error',
    );
    saveAnswers[0].resolve(null);
    await settle();
    expect(commandsAfterStart(bridge)).toEqual(['load_data', 'save_data']);
  });

  test('a close while the load is on its way waits for its answer and sends the change merged with it', async () => {
    const { bridge, changeElsewhere, answerLoad } = slowReloads();
    let closeHandler: (() => Promise<boolean>) | undefined;
    Object.assign(bridge, {
      onClose(handler: () => Promise<boolean>) {
        closeHandler = handler;
        return () => undefined;
      },
    });
    renderApp();
    await settle();
    changeElsewhere(renamed('t5', 'Renamed elsewhere'));
    await flush();
    // The close comes before the frame that shows the tick, as a window closed at once would.
    fireEvent.click(screen.getAllByRole('button', { name: 'Complete task' })[0]);
    let closed: boolean | undefined;
    void closeHandler!().then((answer) => {
      closed = answer;
    });
    await flush();
    await flush();
    expect(closed).toBeUndefined();
    expect(commandsAfterStart(bridge)).toEqual(['load_data']);

    answerLoad();
    await flush();
    await flush();
    expect(closed).toBe(true);
    expect(commandsAfterStart(bridge)).toEqual(['load_data', 'save_data']);
    const saved = bridge.saves().at(-1);
    expect(taskOf(saved, 't5')?.title).toBe('Renamed elsewhere');
    expect(taskOf(saved, 't1')?.completed).toBe(true);
  });

  test('a failed load keeps the workspace and says why in the banner, and holds no close back', async () => {
    let failing = true;
    const { bridge, store, changeElsewhere } = shell({
      reload: (args) =>
        failing ? Promise.reject('Could not open the database: disk I/O error') : store.load(args),
    });
    let closeHandler: (() => Promise<boolean>) | undefined;
    Object.assign(bridge, {
      onClose(handler: () => Promise<boolean>) {
        closeHandler = handler;
        return () => undefined;
      },
    });
    renderApp();
    await settle();
    const before = rowTitles();
    const watch = watchForStorageScreen();
    try {
      changeElsewhere(renamed('t5', 'Renamed elsewhere'));
      await flush();
    } finally {
      watch.stop();
    }
    expect(watch.seen.storageScreen).toBe(false);
    expect(rowTitles()).toEqual(before);
    expect(document.querySelector('.storage-warning')?.textContent).toBe(
      'Could not open the database: disk I/O error',
    );
    // Every change the page made is stored: the close neither sends again nor refuses.
    await expect(act(() => closeHandler!())).resolves.toBe(true);
    expect(commandsAfterStart(bridge)).toEqual(['load_data']);

    failing = false;
    changeElsewhere(renamed('t5', 'Renamed elsewhere'));
    await flush();
    expect(rowTitles()).toContain('Renamed elsewhere');
    expect(document.querySelector('.storage-warning')).toBeNull();
  });

  test.each([
    { name: 'stored now, it is followed by the load', storedNow: true },
    { name: 'refused again, no load takes it off the screen', storedNow: false },
  ])('a change whose save failed is sent again first: $name', async ({ storedNow }) => {
    let refusing = true;
    const { bridge, store, changeElsewhere } = shell({
      save: (args) =>
        refusing
          ? Promise.reject('Could not start a database transaction: database is locked')
          : store.save(args),
    });
    refusing = false;
    renderApp();
    await settle();
    refusing = true;
    fireEvent.click(screen.getAllByRole('button', { name: 'Complete task' })[0]);
    await settle();
    expect(document.querySelector('.storage-warning')?.textContent).toMatch(
      /^Changes are not saved: /,
    );
    refusing = !storedNow;
    changeElsewhere(renamed('t5', 'Renamed elsewhere'));
    await settle();
    await settle();
    expect(commandsAfterStart(bridge)).toEqual(
      storedNow ? ['save_data', 'save_data', 'load_data'] : ['save_data', 'save_data'],
    );
    const [refused, again] = bridge.saves().slice(1);
    expect(again).toEqual(refused);
    expect(screen.getAllByRole('button', { name: 'Reopen task' })).toHaveLength(2);
    expect(document.querySelector('.storage-warning') === null).toBe(storedNow);
  });

  test('notices in a row: one load at a time, and one more after it for all that came meanwhile', async () => {
    const answers: Deferred<AppData>[] = [];
    const { bridge, store, changeElsewhere } = shell({
      reload: () => {
        const answer = deferred<AppData>();
        answers.push(answer);
        return answer.promise;
      },
    });
    const view = renderApp();
    await settle();
    changeElsewhere(renamed('t5', 'First rename'));
    await flush();
    expect(answers).toHaveLength(1);
    changeElsewhere(renamed('t5', 'Second rename'));
    changeElsewhere(renamed('t5', 'Third rename'));
    await flush();
    expect(answers).toHaveLength(1);
    answers[0].resolve(seedWorkspace());
    await flush();
    expect(answers).toHaveLength(2);
    answers[1].resolve(JSON.parse(JSON.stringify(store.stored)) as AppData);
    await flush();
    expect(answers).toHaveLength(2);
    expect(rowTitles()).toContain('Third rename');
    expect(commandsAfterStart(bridge)).toEqual(['load_data', 'load_data']);
    expect(bridge.maxOutstanding).toBe(1);

    // A page that is gone listens no more.
    view.unmount();
    expect(bridge.storeListenerCount()).toBe(0);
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
    expect(bridge.storeListenerCount()).toBe(0);
    expect(getItem).not.toHaveBeenCalled();
    expect(removeItem).not.toHaveBeenCalled();
  });
});
