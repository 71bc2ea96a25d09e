import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { hydrateRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { AppData } from '../logic/types';
import { dayFromToday } from '../logic/dates';
import { startScreenMarkupFloor, startSnapshotLimit } from '../logic/start-snapshot-size';
import type { StartData } from '../state/use-app-state';
import { deferred, FakeBridge, installBridge, type Handler } from '../test-support/fake-bridge';
import { shownText } from '../test-support/shown-text';
import { task } from '../test-support/task';
import { App } from './app';
import { drawStartScreen } from './start-screen';
import { drawStartScreen as drawStartScreenAtClose } from './start-snapshot';

let uninstall: (() => void) | undefined;
let hydrated: Root | undefined;
afterEach(() => {
  act(() => hydrated?.unmount());
  hydrated = undefined;
  document.body.innerHTML = '';
  cleanup();
  uninstall?.();
  uninstall = undefined;
  vi.useRealTimers();
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

/** A workspace of `count` tasks over three projects, some done, most due. */
function workspaceOf(count: number): AppData {
  const projects = ['Website launch', 'Mobile app', 'Operations'].map((name, p) => ({
    id: `project-1765800000000-${100000 + p}`,
    name,
    description: '',
    color: '#3e8ed0',
    createdAt: '2026-12-01T09:30:00.000Z',
  }));
  const tasks = Array.from({ length: count }, (_, t) => ({
    id: `task-1765800000000-${100000 + t}`,
    projectId: projects[t % 3].id,
    title: `Task number ${t}`,
    note: '',
    dueDate: t % 4 ? dayFromToday((t % 9) - 3) : '',
    priority: (['low', 'medium', 'high'] as const)[t % 3],
    completed: t % 5 === 0,
    createdAt: '2026-12-01T09:30:00.000Z',
    completedAt: t % 5 === 0 ? '2026-12-02T10:00:00.000Z' : null,
  }));
  return { projects, tasks };
}

/** Puts `html` into a root element as the shell serves it, and brings it to life with `start`. */
async function hydrate(html: string, start: StartData) {
  const root = document.createElement('div');
  root.id = 'root';
  root.innerHTML = html;
  document.body.append(root);
  const firstRow = root.querySelector('.task');
  const errors: unknown[] = [];
  await act(async () => {
    hydrated = hydrateRoot(root, <App start={start} />, {
      onRecoverableError: (error) => errors.push(error),
    });
  });
  return { root, firstRow, errors };
}

const rowTitles = () =>
  [...document.querySelectorAll('.task .task-body b')].map((b) => b.textContent);

// 24 July 2026 and the days around it, in local time.
const dayBefore = '2026-07-23';
const drawnDay = '2026-07-24';
const dayAfter = '2026-07-25';

/**
 * Open tasks titled by when they are due around the drawn day: two on it, one the day before it
 * and one the day after it, so that the figure of tasks due today differs between the drawn day
 * and its neighbours.
 */
function workspaceAround(): AppData {
  return {
    projects: [{ id: 'p', name: 'Home', description: '', color: '#3e8ed0', createdAt: 'x' }],
    tasks: [
      task('Due on the day', { dueDate: drawnDay }),
      task('Also due on the day', { dueDate: drawnDay }),
      task('Due the day before', { dueDate: dayBefore }),
      task('Due the day after', { dueDate: dayAfter }),
    ],
  };
}

/** What a drawn screen says about dates: each row's due chip, and the figure of tasks due today. */
function datesShownIn(html: string) {
  const drawn = document.createElement('div');
  drawn.innerHTML = html;
  const due = new Map<string, { label: string | null; overdue: boolean }>();
  for (const row of drawn.querySelectorAll('.task')) {
    const chip = [...row.querySelectorAll('.task-body em')].find((em) =>
      em.textContent?.includes('Due: '),
    );
    due.set(row.querySelector('.task-body b')?.textContent ?? '', {
      label: shownText(chip),
      overdue: chip?.classList.contains('overdue') ?? false,
    });
  }
  const dueTodayCard = [...drawn.querySelectorAll('.card')].find(
    (card) => card.querySelector('small')?.textContent === 'Due today',
  );
  return { due, dueToday: dueTodayCard?.querySelector('strong')?.textContent };
}

describe('a start screen drawn at close', () => {
  test.each([10, 1000])(
    'is brought to life as it is, nothing drawn again (%i tasks)',
    async (count) => {
      const start = { workspace: workspaceOf(count), viewHeight: 780 };
      const html = await drawStartScreen(start);
      expect(html).toContain('Task number');
      const { root, firstRow, errors } = await hydrate(html, start);
      expect(errors).toEqual([]);
      expect(firstRow).not.toBeNull();
      expect(root.querySelector('.task')).toBe(firstRow);
    },
  );

  test('takes every date against the day it is drawn for, not the clock', async () => {
    // The clock is already a day on, as it is when a close crosses midnight while drawing.
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 6, 25, 0, 0, 0, 5));
    const { due, dueToday } = datesShownIn(
      await drawStartScreen({ workspace: workspaceAround(), viewHeight: 780 }, drawnDay),
    );
    expect(due.get('Due on the day')).toEqual({ label: 'Today', overdue: false });
    expect(due.get('Also due on the day')).toEqual({ label: 'Today', overdue: false });
    expect(due.get('Due the day after')).toEqual({ label: 'Tomorrow', overdue: false });
    expect(due.get('Due the day before')?.overdue).toBe(true);
    expect(due.get('Due the day before')?.label).toMatch(/^Overdue · (?!Today|Tomorrow)/);
    expect(dueToday).toBe('2');
  });

  // The size check before a close draws counts on every screen having at least this much.
  test.each<[string, AppData, number]>([
    ['an empty workspace, the view one pixel high', { projects: [], tasks: [] }, 1],
    ['an empty workspace', { projects: [], tasks: [] }, 780],
    ['a project without tasks', { projects: workspaceOf(1).projects.slice(0, 1), tasks: [] }, 780],
    ['one task', workspaceOf(1), 780],
  ])(
    'is no shorter than the least a screen is counted at: %s',
    async (_label, workspace, height) => {
      const html = await drawStartScreen({ workspace, viewHeight: height });
      expect(html.length).toBeGreaterThanOrEqual(startScreenMarkupFloor);
    },
  );

  test('drawn for another height it does not match, and is drawn again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const workspace = workspaceOf(1000);
    const html = await drawStartScreen({ workspace, viewHeight: 3000 });
    const { errors } = await hydrate(html, { workspace, viewHeight: 780 });
    expect(errors.length).toBeGreaterThan(0);
  });
});

describe('a page started from a snapshot', () => {
  /** A bridge whose load answers when the test says, and which keeps the close handler. */
  function shell(handlers: Record<string, Handler> = {}) {
    const load = deferred<unknown>();
    const bridge = new FakeBridge({
      load_data: () => load.promise,
      save_data: async () => null,
      'plugin:start|keep_snapshot': async () => null,
      ...handlers,
    });
    let closeHandler: (() => Promise<boolean>) | undefined;
    const withClose = Object.assign(bridge, {
      onClose(handler: () => Promise<boolean>) {
        closeHandler = handler;
        return () => undefined;
      },
    });
    uninstall = installBridge(withClose);
    return { bridge, load, close: () => act(() => closeHandler!()) };
  }
  const start = () => ({ workspace: workspaceOf(10), viewHeight: 780 });
  const copy = (data: AppData) => JSON.parse(JSON.stringify(data)) as AppData;

  test('shows the workspace at once and saves nothing before the store answers', async () => {
    const { bridge, load } = shell();
    const data = start();
    render(<App start={data} />);
    expect(rowTitles()).toContain('Task number 1');
    const title = rowTitles()[0];
    fireEvent.click(screen.getAllByRole('button', { name: 'Complete task' })[0]);
    await flush();
    expect(bridge.commands()).toEqual(['load_data']);

    // The store holds what the snapshot showed: the change made meanwhile is kept and saved.
    load.resolve(copy(data.workspace));
    await flush();
    await flush();
    const [saved] = bridge.saves();
    expect(saved.tasks.find((t) => t.title === title)?.completed).toBe(true);
    expect(saved.tasks).toHaveLength(10);
  });

  test('shows what the store holds when it changed since the snapshot was served', async () => {
    const { bridge, load } = shell();
    render(<App start={start()} />);
    const changed = copy(start().workspace);
    changed.tasks[1].title = 'Changed in the meantime';
    load.resolve(changed);
    await flush();
    await flush();
    expect(rowTitles()).toContain('Changed in the meantime');
    expect(bridge.saves()[0].tasks[1].title).toBe('Changed in the meantime');
  });

  // A close before the store has answered: a change made on the snapshot is sent then, and the
  // close is told whether it was stored; without a change there is nothing to store.
  const locked = () => Promise.reject('Could not start a database transaction: database is locked');
  test.each<[string, boolean, Handler, boolean, number]>([
    ['with a change, stored', true, async () => null, true, 1],
    ['with a change, refused', true, locked, false, 1],
    ['without a change', false, async () => null, true, 0],
  ])('a close before the store answers: %s', async (_label, change, save, stored, saves) => {
    const { bridge, close } = shell({ save_data: save });
    const data = start();
    render(<App start={data} drawStartScreen={drawStartScreenAtClose} />);
    const title = rowTitles()[0];
    if (change) fireEvent.click(screen.getAllByRole('button', { name: 'Complete task' })[0]);
    await flush();
    expect(await close()).toBe(stored);
    expect(bridge.saves()).toHaveLength(saves);
    if (saves > 0) {
      expect(bridge.saves()[0].tasks.find((t) => t.title === title)?.completed).toBe(true);
    }
  });

  test('a change notice before the store answered sends no second load; the first one brings the change', async () => {
    const { bridge, load } = shell();
    render(<App start={start()} />);
    act(() => bridge.storeChanged());
    act(() => bridge.storeChanged());
    await flush();
    expect(bridge.commands()).toEqual(['load_data']);
    expect(document.querySelector('.storage-screen')).toBeNull();
    const changed = copy(start().workspace);
    changed.tasks[1].title = 'Changed by an import';
    load.resolve(changed);
    await flush();
    await flush();
    expect(rowTitles()).toContain('Changed by an import');
    expect(bridge.commands()).toEqual(['load_data', 'save_data']);
  });

  test('a change notice after the first load failed tries it again, as "Try again" does', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    const { bridge } = shell({ load_data: () => answers[bridge.commands().length - 1].promise });
    render(<App start={start()} />);
    answers[0].reject('Could not open the workspace: database is locked');
    await flush();
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
    act(() => bridge.storeChanged());
    expect(screen.getByRole('heading', { name: 'Opening your workspace' })).toBeTruthy();
    expect(bridge.commands()).toEqual(['load_data', 'load_data']);
    answers[1].resolve(copy(start().workspace));
    await flush();
    expect(rowTitles()).toContain('Task number 1');
  });

  test('a load that fails takes the page to the storage screen with "Try again"', async () => {
    const { load } = shell();
    render(<App start={start()} />);
    load.reject('Could not open the workspace: database is locked');
    await flush();
    expect(document.querySelector('.app-shell')).toBeNull();
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
  });
});

describe('closing keeps the start screen', () => {
  function shell(
    save: Handler,
    stored: () => AppData = () => workspaceOf(10),
    keep: Handler = async () => null,
  ) {
    const bridge = new FakeBridge({
      load_data: async () => stored(),
      save_data: save,
      'plugin:start|keep_snapshot': keep,
    });
    let closeHandler: (() => Promise<boolean>) | undefined;
    uninstall = installBridge(
      Object.assign(bridge, {
        onClose(handler: () => Promise<boolean>) {
          closeHandler = handler;
          return () => undefined;
        },
      }),
    );
    return { bridge, close: () => act(() => closeHandler!()) };
  }
  const kept = (bridge: FakeBridge) =>
    bridge.calls.filter((c) => c.command === 'plugin:start|keep_snapshot');

  test('whose keeping fails, the close still says every change is stored', async () => {
    const { bridge, close } = shell(
      async () => null,
      () => workspaceOf(10),
      () => Promise.reject('Could not keep the start snapshot: it is larger than 4 MB'),
    );
    render(<App drawStartScreen={drawStartScreenAtClose} />);
    await flush();
    await flush();
    expect(await close()).toBe(true);
    expect(kept(bridge)).toHaveLength(1);
  });

  // A save that failed before the close is tried once more by it.
  test.each<[string, boolean]>([
    ['the store refuses again', false],
    ['the store takes it now', true],
  ])('after a failed save, the close tries again: %s', async (_label, freedBeforeClose) => {
    let refusing = false;
    const { bridge, close } = shell(() =>
      refusing
        ? Promise.reject('Could not start a database transaction: database is locked')
        : Promise.resolve(null),
    );
    render(<App drawStartScreen={drawStartScreenAtClose} />);
    await flush();
    await flush();
    refusing = true;
    fireEvent.click(screen.getAllByRole('button', { name: 'Complete task' })[0]);
    await flush();
    await flush();
    expect(screen.getByText(/Changes are not saved/)).toBeTruthy();
    const refused = bridge.saves().at(-1);
    refusing = !freedBeforeClose;
    expect(await close()).toBe(freedBeforeClose);
    expect(bridge.saves().at(-1)).toEqual(refused);
    // The first save after the load, the refused tick, and the close's own try.
    expect(bridge.saves()).toHaveLength(3);
    expect(kept(bridge).length).toBe(freedBeforeClose ? 1 : 0);
  });

  test('of the start view, once every change is stored', async () => {
    const { bridge, close } = shell(async () => null);
    render(<App drawStartScreen={drawStartScreenAtClose} />);
    await flush();
    await flush();
    // A filter, a search or a dialog at close is not what a start shows.
    fireEvent.click(
      within(document.querySelector<HTMLElement>('.toolbar')!).getByRole('button', {
        name: /^Completed/,
      }),
    );
    await close();
    const [call] = kept(bridge);
    expect(call.args.date).toBe(dayFromToday(0));
    expect(call.args.viewHeight).toBe(window.innerHeight);
    expect((call.args.workspace as AppData).tasks).toHaveLength(10);
    const drawn = document.createElement('div');
    drawn.innerHTML = call.args.html as string;
    const titles = [...drawn.querySelectorAll('.task .task-body b')].map((b) => b.textContent);
    expect(titles).toContain('Task number 1'); // an open task: the view is all tasks again
    expect(drawn.querySelector('[aria-pressed="true"]')?.textContent).toMatch(/^All/);
  });

  test('under the day it was drawn for, when the close crosses midnight', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 6, 24, 23, 59, 59, 999));
    const { bridge, close } = shell(async () => null, workspaceAround);
    // The real drawing, with the clock passing midnight once it is done and before the screen
    // is kept.
    const drawAcrossMidnight = async (start: StartData, today: string) => {
      const html = await drawStartScreenAtClose(start, today);
      vi.setSystemTime(new Date(2026, 6, 25, 0, 0, 0, 1));
      return html;
    };
    render(<App drawStartScreen={drawAcrossMidnight} />);
    await flush();
    await flush();
    await close();
    const [call] = kept(bridge);
    expect(dayFromToday(0)).toBe(dayAfter);
    expect(call.args.date).toBe(drawnDay);
    const { due, dueToday } = datesShownIn(call.args.html as string);
    expect(due.get('Due on the day')?.label).toBe('Today');
    expect(due.get('Due the day after')?.label).toBe('Tomorrow');
    expect(dueToday).toBe('2');
  });

  // The shell refuses a snapshot past its limit, so one that cannot be within it is neither
  // drawn nor sent. Notes, which no row shows, make the large workspace large.
  const pastTheLimit = (): AppData => {
    const { projects, tasks } = workspaceOf(10);
    const note = 'n'.repeat(startSnapshotLimit / 8);
    return { projects, tasks: tasks.map((t) => ({ ...t, note })) };
  };
  test.each<[string, () => AppData, boolean]>([
    ['a small workspace is drawn and kept', () => workspaceOf(10), true],
    ['one past the limit is neither drawn nor sent', pastTheLimit, false],
  ])('by its size: %s', async (_label, stored, drawn) => {
    const { bridge, close } = shell(async () => null, stored);
    const draw = vi.fn(drawStartScreenAtClose);
    render(<App drawStartScreen={draw} />);
    await flush();
    await flush();
    expect(await close()).toBe(true);
    // Every change is stored either way.
    expect(bridge.saves().at(-1)?.tasks).toHaveLength(10);
    expect(draw).toHaveBeenCalledTimes(drawn ? 1 : 0);
    expect(kept(bridge)).toHaveLength(drawn ? 1 : 0);
  });

  test('not when the last save failed', async () => {
    const { bridge, close } = shell(async () => {
      throw new Error('disk full');
    });
    render(<App drawStartScreen={drawStartScreenAtClose} />);
    await flush();
    await flush();
    await close();
    expect(kept(bridge)).toEqual([]);
  });
});
