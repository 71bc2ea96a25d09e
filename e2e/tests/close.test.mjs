// Closing the real app right after a change keeps the change: the close button (the window
// manager's WM_DELETE_WINDOW) and SIGTERM, as a session sends at log-out, each come at once after
// a ticked task or a task added in the composer, with a small and a large workspace. The process
// ends with status 0 and the store holds the change.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { makeWorkspace } from '../bench/workspace.mjs';
import { PrivateHome, RunningApp, appBinary } from '../lib/app.mjs';
import {
  exported,
  holdWriteLock,
  sqliteShell,
  veltrow,
  workspaceFile,
} from '../lib/command-line.mjs';
import { XInput } from '../lib/x-input.mjs';

const ENTER = '\uE007';

// Starts the app on a store of `count` tasks and waits until the page shows them.
async function appWithTasks(home, count) {
  const app = await RunningApp.start(home);
  await app.waitForWorkspace();
  await app.saveMadeInPage(makeWorkspace, count);
  await app.reloadUntil(
    `() => document.querySelector('.task .task-body b')?.textContent.startsWith('Follow up on item')`,
  );
  await app.waitForWorkspace();
  return app;
}

const changes = [
  {
    name: 'a ticked task',
    async make(session) {
      const title = await session.execute(
        `return document.querySelector('.task:not(.done) .task-body b').textContent;`,
      );
      const check = await session.find('.task:not(.done) button[aria-label="Complete task"]');
      return {
        act: () => session.click(check),
        kept: (store) => store.tasks.some((t) => t.title === title && t.completed),
      };
    },
  },
  {
    name: 'a task added in the composer',
    async make(session) {
      const title = `Added right before closing ${Date.now()}`;
      await session.click(await session.button('Add task', `//header`));
      const field = await session.find('input[aria-label="Task title"]');
      await session.type(field, title);
      return {
        act: () => session.type(field, ENTER),
        kept: (store) => store.tasks.some((t) => t.title === title),
      };
    },
  },
];

let closer;
const closes = [
  { name: 'the close button', send: (pid) => closer.close(pid) },
  { name: 'SIGTERM', send: async (pid) => process.kill(pid, 'SIGTERM') },
];

describe('closing at once after a change keeps the change', () => {
  before(async () => {
    closer = await XInput.start();
  });
  after(async () => {
    await closer?.stop();
  });

  test('a page that does not answer keeps the process no longer than the bound', async (t) => {
    const home = await PrivateHome.create();
    let app;
    try {
      app = await appWithTasks(home, 50);
      const pid = await app.pid();
      // The page's thread spins for a minute, so it cannot send or answer anything. The spin
      // starts once the driver has its answer, which needs the page's thread too.
      await app.session.execute(
        'setTimeout(() => { const end = Date.now() + 60000; while (Date.now() < end); }, 300); return null;',
      );
      await new Promise((resolve) => setTimeout(resolve, 800));
      const requested = performance.now();
      await closer.close(pid);
      const { status, endedMs } = await app.waitForExit(pid, requested, 30000);
      t.diagnostic(`the process ended ${endedMs.toFixed(0)} ms after the close request`);
      // The page never said its changes were stored: the status says something may be lost.
      assert.equal(status, 1);
      assert.match(
        await app.waitForStderr(''),
        /^veltrow: the window closed before everything was saved: 0 saves were dropped, and the page did not say that it had sent its last changes$/m,
      );
    } finally {
      await app?.driver.stop();
      await home.remove();
    }
  });

  for (const count of [50, 10000]) {
    for (const change of changes) {
      for (const close of closes) {
        test(`${count} tasks, ${change.name}, ${close.name}`, async (t) => {
          const home = await PrivateHome.create();
          let app;
          try {
            app = await appWithTasks(home, count);
            const pid = await app.pid();
            const { act, kept } = await change.make(app.session);
            await act();
            const requested = performance.now();
            await close.send(pid);
            const { status, endedMs } = await app.waitForExit(pid, requested);
            t.diagnostic(`the process ended ${endedMs.toFixed(0)} ms after the close request`);
            const stderr = await app.waitForStderr('');
            assert.equal(status, 0, stderr);
            assert.doesNotMatch(stderr, /dropped|did not say/);
            const store = await exported(home);
            assert.ok(kept(store), 'the store holds the change');
            assert.equal(store.tasks.length >= count, true);
          } finally {
            await app?.driver.stop();
            await home.remove();
          }
        });
      }
    }
  }
});

// While another program holds the store's write lock, a tick's save waits for it and a close
// waits for the save: the window is gone, the process still runs.
async function closingOnAHeldStore(home) {
  const app = await appWithTasks(home, 50);
  const pid = await app.pid();
  const lock = await holdWriteLock(home.database);
  const crossedOff = `() => document.querySelector('.progress strong').textContent`;
  const before = await app.session.execute(`return (${crossedOff})();`);
  await app.session.click(
    await app.session.find('.task:not(.done) button[aria-label="Complete task"]'),
  );
  // The page has taken the tick (its figure moved on): its save is waiting for the lock, or for
  // its frame.
  await app.session.waitFor(`(before) => (${crossedOff})() !== before`, 10000, before);
  process.kill(pid, 'SIGTERM');
  // The close is under way and waits: the process is still there.
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.ok(existsSync(`/proc/${pid}`), 'the close waits for the save');
  return { app, pid, lock };
}

// Lets go of what a test held: another program's lock, the app's driver, the private home.
async function cleanUp(home, app, lock) {
  await lock?.release();
  await app?.driver.stop();
  await home.remove();
}

// Waits for the app to end after a close requested at `requested`; it must end with status 0 and
// the store must hold the tick of the task titled `title`.
async function endsWithTheTickStored(app, home, pid, requested, title) {
  const { status } = await app.waitForExit(pid, requested, 20000);
  const stderr = await app.waitForStderr('');
  assert.equal(status, 0, stderr);
  const store = await exported(home);
  assert.ok(
    store.tasks.some((t) => t.title === title && t.completed),
    'the tick is stored',
  );
}

describe('a close that is cut short', () => {
  test('a second SIGTERM during a close ends the process at once, saying what was left', async (t) => {
    const home = await PrivateHome.create();
    let app;
    let lock;
    try {
      let pid;
      ({ app, pid, lock } = await closingOnAHeldStore(home));
      const again = performance.now();
      process.kill(pid, 'SIGTERM');
      const { status, endedMs } = await app.waitForExit(pid, again);
      t.diagnostic(`the process ended ${endedMs.toFixed(0)} ms after the second SIGTERM`);
      assert.ok(endedMs < 1000, `the process took ${endedMs.toFixed(0)} ms to end`);
      assert.equal(status, 1);
      assert.match(
        await app.waitForStderr('did not say'),
        /^veltrow: the window closed before everything was saved: \d+ saves? (was|were) dropped, and the page did not say that it had sent its last changes$/m,
      );
    } finally {
      await cleanUp(home, app, lock);
    }
  });

  test("the page's process dying during a close ends the close from the main loop", async () => {
    const home = await PrivateHome.create();
    let app;
    let lock;
    try {
      let pid;
      ({ app, pid, lock } = await closingOnAHeldStore(home));
      const pages = await app.pageProcesses();
      assert.ok(pages.length > 0, 'the page has a process');
      const killed = performance.now();
      for (const page of pages) process.kill(page, 'SIGKILL');
      const { status } = await app.waitForExit(pid, killed);
      // Ended by the close, not by a crash: the status is the close's own, and says that the
      // page's last changes were never confirmed.
      assert.equal(status, 1);
      // WebKit tells of the death either through the page's unanswered call or through the
      // view's own signal first; either way the close ends once, from the main loop.
      const stderr = await app.waitForStderr('did not say');
      assert.match(
        stderr,
        /the page's process ended while the window closed|the page could not send its last changes/,
      );
      assert.match(stderr, /the page did not say that it had sent its last changes/);
    } finally {
      await cleanUp(home, app, lock);
    }
  });
});

describe('a save that fails during a close', () => {
  let x;
  before(async () => {
    x = await XInput.start();
  });
  after(async () => {
    await x?.stop();
  });

  // Waits until the app's window is on the screen (`shown`) or not.
  async function untilShown(pid, shown, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while ((await x.shown(pid)) !== shown) {
      if (Date.now() > deadline)
        throw new Error(`the window was never ${shown ? 'shown' : 'gone'}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  // Ticks the first open task and waits until the page has taken it; gives its title.
  async function tick(app) {
    const title = await app.session.execute(
      `return document.querySelector('.task:not(.done) .task-body b').textContent;`,
    );
    const crossedOff = `() => document.querySelector('.progress strong').textContent`;
    const before = await app.session.execute(`return (${crossedOff})();`);
    await app.session.click(
      await app.session.find('.task:not(.done) button[aria-label="Complete task"]'),
    );
    await app.session.waitFor(`(before) => (${crossedOff})() !== before`, 10000, before);
    return title;
  }

  test('is tried again while the close lasts: a lock let go in time loses nothing', async () => {
    const home = await PrivateHome.create();
    let app;
    let lock;
    try {
      app = await appWithTasks(home, 50);
      const pid = await app.pid();
      lock = await holdWriteLock(home.database);
      const title = await tick(app);
      const requested = performance.now();
      await x.close(pid);
      // The first try gives up after the store's usual five seconds' wait; the lock goes after it.
      await new Promise((resolve) => setTimeout(resolve, 6500));
      await lock.release();
      await endsWithTheTickStored(app, home, pid, requested, title);
    } finally {
      await cleanUp(home, app, lock);
    }
  });

  test('brings the window back with the warning; the next close keeps the changes in a recovery file', async () => {
    const home = await PrivateHome.create();
    let app;
    let lock;
    try {
      app = await appWithTasks(home, 50);
      const pid = await app.pid();
      lock = await holdWriteLock(home.database);
      const title = await tick(app);
      await x.close(pid);
      await untilShown(pid, false, 2000);
      // Past the tries the close allows, the window is back, and the page says why.
      await untilShown(pid, true, 15000);
      const warning = await app.session.execute(
        `return document.querySelector('.storage-warning')?.textContent ?? null;`,
      );
      assert.match(warning, /^Changes are not saved: .*database is locked/);

      const requested = performance.now();
      await x.close(pid);
      const { status } = await app.waitForExit(pid, requested, 20000);
      assert.equal(status, 1);
      const stderr = await app.waitForStderr('kept in');
      const path = /the changes that could not be saved are kept in (\S+\.json);/.exec(stderr)?.[1];
      assert.ok(path, stderr);
      const kept = JSON.parse(await readFile(path, 'utf8'));
      assert.ok(
        kept.tasks.some((t) => t.title === title && t.completed),
        'the file has the tick',
      );
      await lock.release();
      // The store never took it; an import brings it back.
      assert.ok(!(await exported(home)).tasks.some((t) => t.title === title && t.completed));
      const imported = await veltrow(home, ['--import', path]);
      assert.equal(imported.status, 0, imported.stderr);
      assert.ok((await exported(home)).tasks.some((t) => t.title === title && t.completed));
    } finally {
      await cleanUp(home, app, lock);
    }
  });
});

// A start from the snapshot whose store cannot answer yet: the page shows the stored workspace at
// once, and a change made on it before the store answers is not lost when the window closes.
describe('a change made on the start snapshot before the store answers', () => {
  test('is saved by the close once the store lets go', async () => {
    const home = await PrivateHome.create();
    let app;
    let lock;
    try {
      app = await appWithTasks(home, 50);
      assert.equal(await app.quit(), 0);
      // The next load must bring the store up to date, which needs the write lock that another
      // program holds; reading the store, as serving the snapshot does, still works.
      await sqliteShell(home.database, 'DROP INDEX tasks_project_id;');
      lock = await holdWriteLock(home.database);
      app = await RunningApp.start(home);
      const pid = await app.pid();
      await app.session.waitFor(`() => document.documentElement.dataset.start !== undefined`);
      assert.equal(
        await app.session.execute('return document.documentElement.dataset.start ?? null;'),
        'snapshot',
      );
      const title = await app.session.execute(
        `return document.querySelector('.task:not(.done) .task-body b').textContent;`,
      );
      await app.session.click(
        await app.session.find('.task:not(.done) button[aria-label="Complete task"]'),
      );
      const requested = performance.now();
      process.kill(pid, 'SIGTERM');
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await lock.release();
      await endsWithTheTickStored(app, home, pid, requested, title);
    } finally {
      await cleanUp(home, app, lock);
    }
  });
});

// Resolves once the stream has carried a line holding `text`.
function outputLine(stream, text, timeoutMs) {
  return new Promise((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error(`"${text}" never came`)), timeoutMs);
    stream.on('data', (chunk) => {
      output += chunk;
      if (output.includes(text)) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
}

// Two shell loops that keep both cores busy for as long as a test runs: a close request that
// comes right after a click was ignored only on a loaded machine.
function keepCoresBusy(t) {
  const loops = [0, 1].map(() => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
  t.after(() => {
    for (const loop of loops) loop.kill('SIGKILL');
  });
}

describe('a close request right after a click', () => {
  test('counts every time: 20 starts, each an XTEST click on a check button and at once the close button, with both cores busy', async (t) => {
    const x = await XInput.start();
    t.after(() => x.stop());
    // Where the first row's check button is on the screen, asked once through the driver. The
    // trials themselves run the app with no driver, as a person does.
    const scratch = await PrivateHome.create();
    let check;
    try {
      await veltrow(scratch, ['--import', await workspaceFile(scratch, 'one.json')]);
      const app = await RunningApp.start(scratch);
      await app.waitForWorkspace();
      check = (
        await app.session.run(`() => {
          const box = document.querySelector('.task button[aria-label="Complete task"]').getBoundingClientRect();
          return { x: box.x + box.width / 2 + window.screenX, y: box.y + box.height / 2 + window.screenY };
        }`)
      ).value;
      assert.equal(await app.quit(), 0);
    } finally {
      await scratch.remove();
    }
    keepCoresBusy(t);
    for (let trial = 1; trial <= 20; trial += 1) {
      const home = await PrivateHome.create();
      try {
        await veltrow(home, ['--import', await workspaceFile(home, 'one.json')]);
        const child = spawn(appBinary, [], {
          env: home.env({ VELTROW_REPORT_LOAD: '1' }),
          stdio: ['ignore', 'pipe', 'pipe'],
        });
        let stderr = '';
        child.stderr.on('data', (chunk) => (stderr += chunk));
        const ended = once(child, 'exit');
        await outputLine(child.stdout, 'workspace shown', 30000);
        await x.click(check.x, check.y);
        await x.close(child.pid);
        // Without the close the process would run on for good; with it, the close's own bound
        // ends it well within this wait.
        const [status] = await Promise.race([
          ended,
          new Promise((resolve) => setTimeout(resolve, 15000, [null])),
        ]);
        if (status === null) child.kill('SIGKILL');
        assert.notEqual(status, null, `trial ${trial}: the close request was ignored`);
        assert.equal(status, 0, `trial ${trial}: ${stderr}`);
        const store = await exported(home);
        assert.ok(store.tasks[0].completed, `trial ${trial}: the click's tick is stored`);
      } finally {
        await home.remove();
      }
    }
  });
});
