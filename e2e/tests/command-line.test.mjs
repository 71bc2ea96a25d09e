// Tasks from the terminal, through the real executable: a capture shows in the open window at
// once and survives the window's next save, a listing is the window's list, and bad input or a
// locked store fails with one line and changes nothing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { promisify } from 'node:util';
import { appBinary, RunningApp } from '../lib/app.mjs';
import { exported, storeSatisfies, veltrow } from '../lib/command-line.mjs';
import { homeWith, isDone, project, rowOf, task, titlesShown } from '../lib/workspace-fixtures.mjs';

const workspace = {
  projects: [project('p-home', 'Home'), project('p-work', 'Work, mostly')],
  tasks: [
    task('t-milk', 'p-home', 'Buy milk'),
    task('t-report', 'p-work', 'Write the report', { note: 'Quarterly numbers' }),
    task('t-rent', 'p-home', 'Pay rent', { dueDate: '2020-01-01', priority: 'high' }),
    task('t-done', 'p-work', 'Send invoice', {
      completed: true,
      completedAt: '2026-01-02T00:00:00.000Z',
    }),
  ],
};

// The local day `days` from today, as YYYY-MM-DD.
function localDay(days) {
  const day = new Date();
  day.setDate(day.getDate() + days);
  const pad = (n) => String(n).padStart(2, '0');
  return `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;
}

describe('a task captured from the terminal while the window is open', () => {
  let home;
  let app;
  let id;

  before(async () => {
    home = await homeWith(workspace);
    app = await RunningApp.start(home);
    await app.waitForWorkspace();
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await home?.remove();
  });

  test('shows in the window within a second, in the listing, and in the export', async (t) => {
    const started = performance.now();
    const added = await veltrow(home, [
      '--new',
      'Call the bank',
      '--project',
      'Work, mostly',
      '--due',
      'tomorrow',
      '--priority',
      'high',
    ]);
    assert.equal(added.status, 0, added.stderr);
    const line =
      /^veltrow: added "Call the bank" to Work, mostly \((task-\d+-[0-9a-z]{6})\)\n$/.exec(
        added.stdout,
      );
    assert.ok(line, added.stdout);
    id = line[1];
    await app.session.waitFor(
      `(title) => (${titlesShown})().includes(title)`,
      1000,
      'Call the bank',
    );
    t.diagnostic(`shown ${(performance.now() - started).toFixed(0)} ms after the command started`);

    const listed = await veltrow(home, ['--list', '--format', 'json']);
    assert.equal(listed.status, 0, listed.stderr);
    const json = JSON.parse(listed.stdout);
    const made = json.tasks.find((x) => x.id === id);
    assert.deepEqual(
      { ...made, createdAt: undefined },
      {
        id,
        projectId: 'p-work',
        title: 'Call the bank',
        note: '',
        dueDate: localDay(1),
        priority: 'high',
        completed: false,
        createdAt: undefined,
        completedAt: null,
      },
    );
    assert.equal(Math.abs(Date.parse(made.createdAt) - Date.now()) < 60000, true, made.createdAt);
    const store = await exported(home);
    assert.deepEqual(store.tasks[0], made, 'the new task is first in the workspace');
    assert.deepEqual(store.tasks.slice(1), workspace.tasks);

    const text = await veltrow(home, ['--list', '--project', 'p-work']);
    assert.equal(
      text.stdout,
      `[ ] Call the bank · Work, mostly · Tomorrow · high · ${id}\n` +
        '[ ] Write the report · Work, mostly · medium · t-report\n' +
        '[x] Send invoice · Work, mostly · medium · t-done\n',
    );
    assert.equal(text.stdout.includes('\x1b'), false, 'no colour into a pipe');
  });

  test('a completion shows in the window, and the window keeps it and its own tick', async () => {
    const completed = await veltrow(home, ['--complete', id]);
    assert.equal(completed.status, 0, completed.stderr);
    assert.equal(completed.stdout, `veltrow: completed "Call the bank" (${id})\n`);
    await app.session.waitFor(isDone('Call the bank'), 1000);

    await app.session.click(
      await app.session.findXPath(`${rowOf('Buy milk')}//button[@aria-label='Complete task']`),
    );
    const stored = await storeSatisfies(home, (s) =>
      s.tasks.some((x) => x.id === 't-milk' && x.completed),
    );
    assert.equal(stored.tasks.find((x) => x.id === id).completed, true);
    assert.equal(
      await app.session.execute(
        `return document.querySelector('[role="alert"]')?.textContent ?? '';`,
      ),
      '',
    );
  });
});

describe('the task commands refuse bad input with one line and change nothing', () => {
  let home;

  before(async () => {
    home = await homeWith(workspace);
  });

  after(async () => {
    await home?.remove();
  });

  const cases = [
    {
      args: ['--new', 'x', '--project', 'Hmoe'],
      status: 1,
      err: 'veltrow: could not add "x": no project is named "Hmoe"; the projects are: "Home", "Work, mostly"\n',
    },
    {
      args: ['--new', 'x', '--due', '2026-02-29'],
      status: 1,
      err: 'veltrow: could not add "x": "2026-02-29" is no day; --due takes YYYY-MM-DD, today or tomorrow\n',
    },
    {
      args: ['--new', '   '],
      status: 1,
      err: `veltrow: could not add "   ": the task's title is blank\n`,
    },
    {
      args: ['--complete', 'task-0-nothing'],
      status: 1,
      err: 'veltrow: could not complete task-0-nothing: no task has this id\n',
    },
    {
      args: ['--list', '--open', '--done'],
      status: 2,
      err: 'veltrow: --open and --done cannot be combined (see veltrow --help)\n',
    },
    {
      args: ['--new', 'x', '--priority', 'urgent'],
      status: 2,
      err: 'veltrow: --priority takes low, medium or high (see veltrow --help)\n',
    },
    {
      args: ['--new'],
      status: 2,
      err: 'veltrow: --new needs a TITLE (see veltrow --help)\n',
    },
  ];

  for (const c of cases) {
    test(c.args.join(' '), async () => {
      const before_ = await exported(home);
      const outcome = await veltrow(home, c.args);
      assert.equal(outcome.status, c.status);
      assert.equal(outcome.stdout, '');
      assert.equal(outcome.stderr, c.err);
      assert.deepEqual(await exported(home), before_);
    });
  }

  test('a store another program holds locked fails a capture after the wait', async () => {
    const holder = spawn(
      '/usr/bin/python3',
      [
        '-c',
        'import sqlite3, sys, time\n' +
          'c = sqlite3.connect(sys.argv[1], isolation_level=None)\n' +
          'c.execute("BEGIN IMMEDIATE")\n' +
          'print("locked", flush=True)\n' +
          'time.sleep(9)\n',
        home.database,
      ],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    try {
      await once(holder.stdout, 'data');
      const started = performance.now();
      const outcome = await veltrow(home, ['--new', 'Locked out']);
      const waited = performance.now() - started;
      assert.equal(outcome.status, 1);
      assert.equal(
        outcome.stderr,
        'veltrow: could not add "Locked out": Could not start a database transaction: database is locked\n',
      );
      assert.ok(waited > 4000, `gave up after ${waited.toFixed(0)} ms, before the busy timeout`);
    } finally {
      holder.kill();
    }
    assert.equal(
      (await exported(home)).tasks.some((x) => x.title === 'Locked out'),
      false,
    );
  });
});

describe('colour in a listing', () => {
  let home;

  before(async () => {
    home = await homeWith(workspace);
  });

  after(async () => {
    await home?.remove();
  });

  // What `veltrow --list --due overdue` prints on a terminal of its own (script gives it a pty),
  // with NO_COLOR set to `noColour` or unset.
  async function onATerminal(noColour) {
    const env = { ...home.env(), TERM: 'xterm', LC_ALL: 'C.UTF-8' };
    delete env.NO_COLOR;
    if (noColour !== undefined) env.NO_COLOR = noColour;
    const { stdout } = await promisify(execFile)(
      'script',
      ['-q', '-e', '-c', `'${appBinary}' --list --due overdue`, '/dev/null'],
      { env },
    );
    return stdout;
  }

  test('a terminal shows the overdue text in red, and NO_COLOR turns colour off', async () => {
    assert.match(await onATerminal(undefined), /\x1b\[31mOverdue · Jan 1\x1b\[0m/);
    for (const value of ['1', '']) {
      assert.match(
        await onATerminal(value),
        /^\[ \] Pay rent · Home · Overdue · Jan 1 · high · t-rent\r?\n$/,
        `NO_COLOR=${value}`,
      );
    }
  });
});
