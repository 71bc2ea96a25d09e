// The start snapshot in the real app: a window that closes with everything stored keeps its start
// screen, and the next start shows it at once and brings it to life, exactly as a start without
// it would look; it is served only while it is exactly true of the store, the day and the build.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { makeWorkspace } from '../bench/workspace.mjs';
import { PrivateHome, RunningApp } from '../lib/app.mjs';
import { differingPixels } from '../lib/png.mjs';
import {
  exported,
  sqliteShell,
  storeSatisfies,
  veltrow,
  workspaceFile,
} from '../lib/command-line.mjs';

const snapshotFile = (home) => join(home.cacheHome, 'com.marbeck.veltrow', 'start-snapshot');
// How the page started: "snapshot" when it kept the served markup, "redrawn" when it had to draw
// it again, undefined without a snapshot.
const startKind = `return document.documentElement.dataset.start ?? null;`;
const titles = `return [...document.querySelectorAll('.task .task-body b')].map((b) => b.textContent);`;

// Starts the app, waits for its workspace, and closes it as a session end does.
async function startAndClose(home, during = async () => {}) {
  const app = await RunningApp.start(home);
  try {
    await app.waitForWorkspace();
    await during(app);
  } finally {
    assert.equal(await app.quit(), 0);
  }
}

// Rewrites one header line of the snapshot file ("date 2026-12-17") to hold `value`.
async function rewriteHeader(home, name, value) {
  const text = await readFile(snapshotFile(home), 'latin1');
  const changed = text.replace(new RegExp(`^${name} .*$`, 'm'), `${name} ${value}`);
  assert.notEqual(changed, text);
  await writeFile(snapshotFile(home), changed, 'latin1');
}

describe('a start from the snapshot, 1,000 tasks', () => {
  let home;

  before(async () => {
    home = await PrivateHome.create();
    const file = join(home.root, 'workspace.json');
    await writeFile(file, JSON.stringify(makeWorkspace(1000)));
    const seeded = await veltrow(home, ['--import', file]);
    assert.equal(seeded.status, 0, seeded.stderr);
  });

  after(async () => {
    await home?.remove();
  });

  test('a close keeps the start screen; the next start shows it and brings it to life unchanged', async () => {
    let closedTitles;
    let closedShot;
    await startAndClose(home, async (app) => {
      assert.equal(await app.session.execute(startKind), null, 'the first start has no snapshot');
      await new Promise((resolve) => setTimeout(resolve, 800));
      closedTitles = await app.session.execute(titles);
      closedShot = await app.session.screenshot();
    });
    assert.ok(existsSync(snapshotFile(home)), 'the close kept a snapshot');
    const app = await RunningApp.start(home);
    try {
      await app.waitForWorkspace();
      assert.equal(await app.session.execute(startKind), 'snapshot');
      assert.deepEqual(await app.session.execute(titles), closedTitles);
      // Brought to life: the store's answer has come, and the page takes input.
      await new Promise((resolve) => setTimeout(resolve, 800));
      assert.equal(await app.session.execute(startKind), 'snapshot', 'nothing was drawn again');
      // The overlay scrollbars fade on a clock of their own: their edges may differ by a shade.
      const changed = differingPixels(await app.session.screenshot(), closedShot, 3);
      assert.deepEqual(changed.slice(0, 5), [], 'the window looks as the start without a snapshot');
    } finally {
      assert.equal(await app.quit(), 0);
    }
  });

  test('a check clicked at once is kept', async (t) => {
    const app = await RunningApp.start(home);
    let title;
    try {
      // As early as the driver can act on the page, before or while it is brought to life.
      const check = await app.session.find('.task:not(.done) button.check');
      const early = (await app.session.execute(startKind)) === null;
      t.diagnostic(early ? 'clicked before the page script ran' : 'clicked after it ran');
      title = await app.session.execute(
        `return document.querySelector('.task:not(.done) .task-body b').textContent;`,
      );
      await app.session.click(check);
      // The completed task leaves the rows in view; the status region says it was completed.
      await app.session.waitFor(
        `() => document.querySelector('[role="status"]').textContent === ${JSON.stringify(`Task completed: ${title}`)}`,
      );
      assert.equal(await app.session.execute(startKind), 'snapshot');
    } finally {
      assert.equal(await app.quit(), 0);
    }
    await storeSatisfies(home, (store) =>
      store.tasks.some((t) => t.title === title && t.completed),
    );
  });
});

describe('a snapshot that is not exactly true is not served', () => {
  const cases = [
    {
      name: 'after an import',
      async change(home) {
        const file = await workspaceFile(home, 'other.json', { title: 'Imported after the close' });
        const imported = await veltrow(home, ['--import', file]);
        assert.equal(imported.status, 0, imported.stderr);
      },
      shows: 'Imported after the close',
    },
    {
      name: 'after an edit by the sqlite3 shell',
      async change(home) {
        const { tasks } = await exported(home);
        await sqliteShell(
          home.database,
          `UPDATE tasks SET title = 'Edited in the shell' WHERE id = '${tasks[0].id}'`,
        );
      },
      shows: 'Edited in the shell',
    },
    {
      name: 'after midnight',
      change: (home) => rewriteHeader(home, 'date', '2000-01-01'),
    },
    {
      name: 'after a new build',
      change: (home) => rewriteHeader(home, 'build', '0.0.1+0000000000000000'),
    },
    {
      name: 'when it is damaged',
      async change(home) {
        const text = await readFile(snapshotFile(home));
        await writeFile(snapshotFile(home), text.subarray(0, text.length - 100));
      },
    },
    {
      name: 'when it is larger than 4 MB',
      async change(home) {
        await writeFile(snapshotFile(home), Buffer.alloc(4 * 1024 * 1024 + 1, 'x'));
      },
    },
  ];

  for (const { name, change, shows } of cases) {
    test(name, async () => {
      const home = await PrivateHome.create();
      try {
        const seeded = await veltrow(home, ['--import', await workspaceFile(home, 'seed.json')]);
        assert.equal(seeded.status, 0, seeded.stderr);
        await startAndClose(home);
        assert.ok(existsSync(snapshotFile(home)), 'the close kept a snapshot');
        await change(home);
        const app = await RunningApp.start(home);
        try {
          await app.waitForWorkspace();
          assert.equal(await app.session.execute(startKind), null);
          const store = await exported(home);
          assert.deepEqual(
            (await app.session.execute(titles)).sort(),
            store.tasks.map((t) => t.title).sort(),
          );
          if (shows) assert.ok((await app.session.execute(titles)).includes(shows));
          assert.ok(!existsSync(snapshotFile(home)), 'the snapshot that was not served is gone');
        } finally {
          assert.equal(await app.quit(), 0);
        }
      } finally {
        await home.remove();
      }
    });
  }
});
