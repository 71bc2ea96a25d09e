// One workspace, every door: an open window shows what another window, an import, an add from a
// calendar file or the sqlite3 shell stored, within a second and without losing what the person
// was doing, and its next save merges with that work instead of being refused. At rest the window
// reads nothing from the store.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { RunningApp } from '../lib/app.mjs';
import { exported, sqliteShell, storeSatisfies, veltrow } from '../lib/command-line.mjs';
import { homeWith, isDone, project, rowOf, task, titlesShown } from '../lib/workspace-fixtures.mjs';

const workspace = {
  projects: [project('p-home', 'Home', '#3b82f6'), project('p-work', 'Work', '#10b981')],
  tasks: [
    task('t-milk', 'p-home', 'Buy milk'),
    task('t-plumber', 'p-home', 'Call the plumber'),
    task('t-report', 'p-work', 'Write the report'),
    task('t-flights', 'p-home', 'Book flights'),
  ],
};

// Waits until the window shows a task titled `title`; gives how long that took from `since`.
async function shows(app, title, since, timeoutMs = 1000) {
  await app.session.waitFor(`(title) => (${titlesShown})().includes(title)`, timeoutMs, title);
  return performance.now() - since;
}

// What the person was doing, as the window shows it.
const doing = `() => ({
  view: document.querySelector('.project.active b')?.textContent ?? null,
  filter: document.querySelector('[aria-label="Filter by status"] [aria-pressed="true"]')?.textContent ?? null,
  search: document.querySelector('input[aria-label="Search tasks"]').value,
  loading: document.querySelector('.storage-screen') !== null,
})`;

describe('an open window follows every other door', () => {
  let home;
  let app;
  let before_;

  before(async () => {
    home = await homeWith(workspace);
    app = await RunningApp.start(home);
    await app.waitForWorkspace();
    const { session } = app;
    // The person looks at Home, open tasks only, searching for "b".
    await session.click(await session.findXPath(`//button[contains(@class, 'project')][b='Home']`));
    await session.click(
      await session.findXPath(
        `//*[@aria-label='Filter by status']/button[starts-with(., 'Active')]`,
      ),
    );
    await session.type(await session.find('input[aria-label="Search tasks"]'), 'b');
    before_ = await session.execute(`return (${doing})();`);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await home?.remove();
  });

  const doors = [
    {
      name: 'a title changed with the sqlite3 shell',
      shown: 'Buy oat milk',
      async use() {
        await sqliteShell(
          home.database,
          "UPDATE tasks SET title = 'Buy oat milk' WHERE id = 't-milk'",
        );
      },
    },
    {
      name: 'tasks added from a calendar file with --add',
      shown: 'Buy a birthday card',
      async use() {
        const file = join(home.root, 'home.ics');
        await writeFile(
          file,
          [
            'BEGIN:VCALENDAR',
            'VERSION:2.0',
            'PRODID:-//Test//Every door//EN',
            'X-WR-CALNAME:Home',
            'BEGIN:VTODO',
            'UID:card-1@example.org',
            'DTSTAMP:20261201T000000Z',
            'SUMMARY:Buy a birthday card',
            'END:VTODO',
            'END:VCALENDAR',
            '',
          ].join('\r\n'),
        );
        const added = await veltrow(home, ['--add', file]);
        assert.equal(added.status, 0, added.stderr);
      },
    },
    {
      name: 'a workspace brought in with --import',
      shown: 'Bring the bikes in',
      async use() {
        const current = await exported(home);
        current.tasks.push(task('t-bikes', 'p-home', 'Bring the bikes in'));
        const file = join(home.root, 'import.json');
        await writeFile(file, JSON.stringify(current));
        const imported = await veltrow(home, ['--import', file]);
        assert.equal(imported.status, 0, imported.stderr);
      },
    },
  ];

  for (const door of doors) {
    test(`${door.name} shows within a second, and the view stays as it was`, async (t) => {
      const started = performance.now();
      await door.use();
      const took = await shows(app, door.shown, started);
      t.diagnostic(`shown ${took.toFixed(0)} ms after the change was made`);
      assert.deepEqual(await app.session.execute(`return (${doing})();`), before_);
    });
  }

  test('a tick made after all of it is saved with it, and nothing is refused', async () => {
    const stored = await exported(home);
    await app.session.click(
      await app.session.findXPath(`${rowOf('Book flights')}//button[@aria-label='Complete task']`),
    );
    const after = await storeSatisfies(home, (s) =>
      s.tasks.some((x) => x.id === 't-flights' && x.completed),
    );
    for (const kept of ['Buy oat milk', 'Buy a birthday card', 'Bring the bikes in']) {
      assert.ok(
        after.tasks.some((x) => x.title === kept),
        kept,
      );
    }
    assert.equal(after.tasks.length, stored.tasks.length);
    assert.equal(
      await app.session.execute(
        `return document.querySelector('[role="alert"]')?.textContent ?? '';`,
      ),
      '',
    );
  });
});

describe('two windows on one store', () => {
  let home;
  let first;
  let second;

  before(async () => {
    home = await homeWith(workspace);
    first = await RunningApp.start(home);
    await first.waitForWorkspace();
    second = await RunningApp.start(home);
    await second.waitForWorkspace();
  });

  after(async () => {
    await second?.quit().catch(() => {});
    await first?.quit().catch(() => {});
    await home?.remove();
  });

  test('a tick in one window shows in the other within a second', async (t) => {
    const started = performance.now();
    await first.session.click(
      await first.session.findXPath(
        `${rowOf('Call the plumber')}//button[@aria-label='Complete task']`,
      ),
    );
    await second.session.waitFor(isDone('Call the plumber'), 2000);
    t.diagnostic(
      `shown in the other window ${(performance.now() - started).toFixed(0)} ms after the click`,
    );
    await second.session.waitFor(isDone('Call the plumber'), 1000);
  });

  test('changes made at the same moment in both windows are all kept, and both show the same', async () => {
    // The first window retitles a task while the second ticks another and deletes a third.
    await first.session.click(
      await first.session.findXPath(
        `${rowOf('Write the report')}//button[contains(@class,'task-body')]`,
      ),
    );
    await first.session.replaceText(
      await first.session.find('.modal label.field input'),
      'Write the final report',
    );
    const save = await first.session.button('Save changes', `//*[contains(@class,'modal')]`);
    await Promise.all([
      first.session.click(save),
      (async () => {
        await second.session.click(
          await second.session.findXPath(
            `${rowOf('Buy milk')}//button[@aria-label='Complete task']`,
          ),
        );
        await second.session.click(
          await second.session.findXPath(
            `${rowOf('Book flights')}//button[contains(@class,'task-body')]`,
          ),
        );
        await second.session.click(
          await second.session.button('Delete', `//*[contains(@class,'modal')]`),
        );
      })(),
    ]);
    const stored = await storeSatisfies(
      home,
      (s) =>
        s.tasks.some((x) => x.title === 'Write the final report') &&
        s.tasks.some((x) => x.id === 't-milk' && x.completed) &&
        !s.tasks.some((x) => x.id === 't-flights'),
      5000,
    );
    const shown = async (app) => app.session.execute(`return (${titlesShown})();`);
    const expected = stored.tasks.map((x) => x.title);
    for (const app of [first, second]) {
      await app.session.waitFor(
        `(expected) => JSON.stringify((${titlesShown})().slice().sort()) === JSON.stringify(expected.slice().sort())`,
        2000,
        expected,
      );
    }
    assert.deepEqual((await shown(first)).sort(), (await shown(second)).sort());
  });
  test('the next start shows the merged workspace, never a start screen from before the merge', async () => {
    assert.equal(await second.quit(), 0);
    second = undefined;
    assert.equal(await first.quit(), 0);
    first = undefined;
    const stored = await exported(home);
    const again = await RunningApp.start(home);
    try {
      // What the first frame shows, start screen or not, is what the store holds: every row's
      // title and done mark.
      const rows = `() => [...document.querySelectorAll('.task')].map((row) => [row.querySelector('.task-body b')?.textContent, row.classList.contains('done')])`;
      const stateOf = new Map(stored.tasks.map((x) => [x.title, x.completed]));
      for (const [title, done] of await again.session.execute(`return (${rows})();`)) {
        assert.equal(
          stateOf.get(title),
          done,
          `the first frame shows "${title}" as it is not stored`,
        );
      }
      await again.waitForWorkspace();
      const shownNow = await again.session.execute(`return (${titlesShown})();`);
      assert.deepEqual(shownNow.slice().sort(), stored.tasks.map((x) => x.title).sort());
    } finally {
      await again.quit().catch(() => {});
    }
  });
});

describe('a window at rest', () => {
  test('reads nothing from the store while nothing changes', async (t) => {
    const home = await homeWith(workspace);
    const app = await RunningApp.start(home);
    try {
      await app.waitForWorkspace();
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const pid = await app.pid();
      // Every file the process and its threads open over ten seconds.
      const trace = spawn('strace', ['-f', '-e', 'trace=open,openat', '-p', String(pid)], {
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      let traced = '';
      trace.stderr.on('data', (chunk) => (traced += chunk));
      await new Promise((resolve) => setTimeout(resolve, 10000));
      trace.kill('SIGINT');
      await new Promise((resolve) => trace.once('exit', resolve));
      assert.match(traced, /attached/, `strace could not watch the app: ${traced}`);
      const storeOpens = traced.split('\n').filter((line) => line.includes('veltrow.sqlite3'));
      t.diagnostic(`${storeOpens.length} opens of the store in 10 s at rest`);
      assert.deepEqual(storeOpens, []);
    } finally {
      await app.quit().catch(() => {});
      await home.remove();
    }
  });
});
