// The window keeps answering while the store works: a big save and a wait for another program's
// write lock run beside the window's event loop, and closing the window during either still ends
// the process cleanly with the store whole.
//
// Every WebDriver command waits for the app's main loop, so the saves are started from a timer in
// the page: the driver call that starts one returns at once, and later calls show whether the
// loop is free while the save runs.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { promisify } from 'node:util';
import { appBinary, PrivateHome, RunningApp } from '../lib/app.mjs';
import { holdWriteLock } from '../lib/command-line.mjs';
import { appForSuite } from '../lib/suite.mjs';

const run = promisify(execFile);
const lockedText = 'Could not start a database transaction: database is locked';

function bigWorkspace(taskCount) {
  const projects = Array.from({ length: 12 }, (_, p) => ({
    id: `project-${p}`,
    name: `Project ${p}`,
    description: '',
    color: '#6f5cff',
    createdAt: '2026-12-01T09:30:00.000Z',
  }));
  const tasks = Array.from({ length: taskCount }, (_, t) => ({
    id: `task-${t}`,
    projectId: projects[t % projects.length].id,
    title: `Follow up on item ${t} with the team`,
    note: t % 3 ? 'Some notes: remember the "details".\nA second line.' : '',
    dueDate: t % 4 ? '2026-12-20' : '',
    priority: ['low', 'medium', 'high'][t % 3],
    completed: t % 5 === 0,
    createdAt: '2026-12-01T09:30:00.000Z',
    completedAt: t % 5 === 0 ? '2026-12-02T10:00:00.000Z' : null,
  }));
  return { projects, tasks };
}

// The store as a separate process exports it.
async function storedWorkspace(home) {
  const { stdout } = await run(appBinary, ['--export', '-'], {
    env: home.env(),
    maxBuffer: 64 * 1024 * 1024,
  });
  return JSON.parse(stdout);
}

// The store's task count and first title.
async function storedSummary(home) {
  const store = await storedWorkspace(home);
  return { tasks: store.tasks.length, first: store.tasks[0]?.title ?? null };
}

// The bridge sends arguments longer than this many UTF-16 units in parts.
const bridgePartLength = 262144;

// A workspace whose save_data arguments, as the bridge writes them, have the high half of a
// surrogate pair as the last unit of the first part.
function workspaceSplittingAPair() {
  const workspace = bigWorkspace(2000);
  const json = () => JSON.stringify({ data: workspace });
  const lastUnit = bridgePartLength - 1;
  // The last title that starts before the boundary becomes a long run of emoji across it.
  workspace.tasks.forEach((task, i) => {
    task.title = `title-${i}-mark`;
  });
  const marked = json();
  let chosen = 0;
  for (let i = 0; i < workspace.tasks.length; i += 1) {
    if (marked.indexOf(`"title":"title-${i}-mark"`) + 9 > lastUnit - 8) break;
    chosen = i;
  }
  const start = json().indexOf(`"title":"title-${chosen}-mark"`) + 9;
  // Pairs start at `start` (+1 with the padding); one of them must start on the last unit.
  const padding = (lastUnit - start) % 2 === 0 ? '' : 'x';
  workspace.tasks[chosen].title = padding + '\u{1F600}'.repeat(300);
  const text = json();
  assert.equal(text.charCodeAt(lastUnit), 0xd83d, 'a high surrogate ends the first part');
  assert.ok(text.length > bridgePartLength);
  return workspace;
}

// Gives the page `workspace` to save later; the 2.5 MB argument crosses the driver here, not
// while a save is being watched.
async function handToPage(app, workspace) {
  const handed = await app.session.run(
    `async (workspace) => { window.__toSave = workspace; return workspace.tasks.length; }`,
    workspace,
  );
  assert.deepEqual(handed, { value: workspace.tasks.length });
}

// Starts saving the handed workspace from a page timer; its outcome lands in window.__save.
function startSave(app) {
  return app.session.execute(`window.__save = { state: 'running' };
    setTimeout(() => window.veltrowBridge.invoke('save_data', { data: window.__toSave }).then(
      () => { window.__save = { state: 'resolved' }; },
      (text) => { window.__save = { state: 'rejected', text: String(text) }; }), 0);
    return null;`);
}

// Asks the page for the save's state until it settles; gives the outcome and how many of those
// cheap script calls were answered while the save was still running.
async function watchSave(app, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  let answeredWhileRunning = 0;
  for (;;) {
    const save = await app.session.execute('return window.__save;');
    if (save.state !== 'running') return { save, answeredWhileRunning };
    answeredWhileRunning += 1;
    if (Date.now() > deadline) throw new Error('the save never settled');
  }
}

describe('the window while the store works', () => {
  const suite = appForSuite();

  before(() => suite.app.storedWorkspace());

  test('a 10,000-task save leaves the page answering, then resolves with everything stored', async () => {
    const workspace = bigWorkspace(10000);
    await handToPage(suite.app, workspace);
    await startSave(suite.app);
    const { save, answeredWhileRunning } = await watchSave(suite.app);
    assert.deepEqual(save, { state: 'resolved' });
    // With the save on the event loop, the first call after the start waits until it is over.
    assert.ok(
      answeredWhileRunning >= 3,
      `only ${answeredWhileRunning} script calls were answered during the save`,
    );
    assert.deepEqual(await storedSummary(suite.home), {
      tasks: 10000,
      first: workspace.tasks[0].title,
    });
  });

  test('a save waiting for another program’s lock leaves the page answering, then fails as locked', async () => {
    const before = await storedSummary(suite.home);
    await handToPage(suite.app, bigWorkspace(3));
    const lock = await holdWriteLock(suite.home.database);
    try {
      await startSave(suite.app);
      // The wait lasts SQLite's full 5 s; a second in, the page still answers and still waits.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      assert.deepEqual(await suite.app.session.execute('return window.__save;'), {
        state: 'running',
      });
      const { save, answeredWhileRunning } = await watchSave(suite.app);
      assert.deepEqual(save, { state: 'rejected', text: lockedText });
      assert.ok(answeredWhileRunning >= 3, `${answeredWhileRunning} calls during the wait`);
    } finally {
      await lock.release();
    }
    assert.deepEqual(await storedSummary(suite.home), before);
    // Once the lock is free, the next save goes through.
    await startSave(suite.app);
    assert.deepEqual((await watchSave(suite.app)).save, { state: 'resolved' });
    assert.deepEqual((await storedSummary(suite.home)).tasks, 3);
  });

  test('arguments sent in parts arrive whole, with a character across a part boundary', async () => {
    const workspace = workspaceSplittingAPair();
    await handToPage(suite.app, workspace);
    await startSave(suite.app);
    assert.deepEqual((await watchSave(suite.app)).save, { state: 'resolved' });
    assert.deepEqual(await storedWorkspace(suite.home), workspace);
  });

  // Only commands that succeed: the bridge settles a rejection a few microtasks later than a
  // result, which would reorder them inside the page.
  test('answers come back in the order of their commands', async () => {
    const outcome = await suite.app.session.run(`async () => {
      const bridge = window.veltrowBridge;
      const order = [];
      const note = (label) => () => order.push(label);
      await Promise.all([
        bridge.invoke('save_data', { data: window.__toSave }).then(note('save')),
        bridge.invoke('plugin:app|version', {}).then(note('version')),
        bridge.invoke('load_data', {}).then(note('load')),
        bridge.invoke('plugin:app|name', {}).then(note('name')),
      ]);
      return order;
    }`);
    assert.deepEqual(outcome, { value: ['save', 'version', 'load', 'name'] });
  });
});

describe('closing the window while a save runs', () => {
  const cases = [
    {
      label:
        'a 10,000-task save ends the process with status 0: the store holds the old or the whole new workspace',
      lock: false,
      status: 0,
      acceptable: (summary, workspace) =>
        summary.tasks === workspace.tasks.length
          ? summary.first === workspace.tasks[0].title
          : true,
    },
    {
      label:
        'a save waiting for a lock held past the close ends it with status 1: the store is unchanged, the workspace kept apart',
      lock: true,
      status: 1,
      acceptable: (summary, _workspace, before) =>
        summary.tasks === before.tasks && summary.first === before.first,
    },
  ];

  for (const { label, lock: withLock, status, acceptable } of cases) {
    test(label, async () => {
      const home = await PrivateHome.create();
      let lock;
      try {
        const app = await RunningApp.start(home);
        await app.waitForWorkspace();
        await app.storedWorkspace();
        const before = await storedSummary(home);
        const workspace = bigWorkspace(10000);
        await handToPage(app, workspace);
        if (withLock) lock = await holdWriteLock(home.database);
        await startSave(app);
        // The page timer has fired and the save is under way when the window closes.
        await app.session.execute('return null;');
        assert.equal(await app.quit(), status);
        await lock?.release();
        const after = await storedSummary(home);
        assert.ok(
          after.tasks === before.tasks || after.tasks === workspace.tasks.length,
          `a partial store: ${after.tasks} tasks`,
        );
        assert.ok(acceptable(after, workspace, before), JSON.stringify({ before, after }));
        if (withLock) {
          // What could not be stored is in a recovery file beside the store, whole.
          const stderr = await readFile(app.stderrFile, 'utf8');
          const path = /are kept in (\S+\.json);/.exec(stderr)?.[1];
          assert.ok(path, stderr);
          const kept = JSON.parse(await readFile(path, 'utf8'));
          assert.equal(kept.tasks.length, workspace.tasks.length);
        }
      } finally {
        await lock?.release();
        await home.remove();
      }
    });
  }
});
