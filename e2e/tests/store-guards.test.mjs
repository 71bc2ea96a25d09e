// The store's guards as a person meets them: a change made with the sqlite3 shell while a window
// is open, a store from a newer Veltrow, an export aimed at Veltrow's own files, and a file whose
// text would drive the terminal.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { PrivateHome, RunningApp } from '../lib/app.mjs';
import {
  exported,
  sqliteShell,
  storeSatisfies,
  veltrow,
  workspaceFile,
} from '../lib/command-line.mjs';

const bannerText = `() => document.querySelector('[role="alert"]')?.textContent ?? ''`;

describe('a change made with the sqlite3 shell while the window is open', () => {
  let home;
  let app;

  before(async () => {
    home = await PrivateHome.create();
    app = await RunningApp.start(home);
    await app.waitForWorkspace();
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await home?.remove();
  });

  test('the window shows the shell change, and its next save keeps it', async () => {
    const { tasks } = await exported(home);
    const edited = tasks[0];
    await sqliteShell(
      home.database,
      `UPDATE tasks SET title = 'Retitled in the shell' WHERE id = '${edited.id}'`,
    );
    const changed = await exported(home);
    assert.equal(changed.tasks.find((t) => t.id === edited.id).title, 'Retitled in the shell');

    await app.session.waitFor(
      `() => [...document.querySelectorAll('.task .task-body b')].some((b) => b.textContent === 'Retitled in the shell')`,
    );
    await app.session.click(await app.session.find('.task button[aria-label="Complete task"]'));
    const ticked = await storeSatisfies(home, (store) => store.tasks.some((t) => t.completed));
    assert.equal(ticked.tasks.find((t) => t.id === edited.id).title, 'Retitled in the shell');
    assert.equal(await app.session.execute(`return (${bannerText})();`), '');
  });
});

describe('the command line guards the store', () => {
  let home;

  before(async () => {
    home = await PrivateHome.create();
    const seeded = await veltrow(home, ['--import', await workspaceFile(home, 'seed.json')]);
    assert.equal(seeded.status, 0, seeded.stderr);
  });

  after(async () => {
    await home?.remove();
  });

  test('an export never writes over the database or a backup', async () => {
    const before = await readFile(home.database);
    for (const target of [
      home.database,
      `${home.database}-wal`,
      join(home.appData, 'backups', 'export.json'),
    ]) {
      const result = await veltrow(home, ['--export', target]);
      assert.equal(result.status, 1, target);
      assert.equal(
        result.stderr,
        `veltrow: could not export to ${target}: that file belongs to Veltrow's own data; ` +
          'choose another path\n',
      );
    }
    assert.deepEqual(await readFile(home.database), before);
  });

  test('a title that would drive the terminal is shown escaped on one line', async () => {
    const file = await workspaceFile(home, 'refused.json', {
      title: '\u001b]0;pwned\u0007\u001b[31m\nsecond line',
      priority: 'urgent',
    });
    const result = await veltrow(home, ['--import', file], { encoding: 'buffer' });
    assert.equal(result.status, 1);
    const line = result.stderr.toString('latin1');
    assert.match(line, /^veltrow: could not import [^\n]*\n$/);
    assert.doesNotMatch(line.slice(0, -1), /[\u0000-\u001f\u007f]/);
    assert.ok(
      line.includes(`Could not save task '\\x1b]0;pwned\\x07\\x1b[31m\\nsecond line'`),
      line,
    );
  });

  test('a store from a newer Veltrow is refused by every command and left as it is', async () => {
    await sqliteShell(home.database, 'PRAGMA user_version = 2');
    const before = await readFile(home.database);
    const cause =
      'it was written by a newer version of Veltrow (layout 2; this version reads layout 1)';
    const file = await workspaceFile(home, 'newer.json');
    const imported = await veltrow(home, ['--import', file]);
    assert.equal(imported.status, 1);
    assert.equal(
      imported.stderr,
      `veltrow: could not import ${file}: Could not open the Veltrow database: ${cause}\n`,
    );
    const exportedOut = await veltrow(home, ['--export', '-']);
    assert.equal(exportedOut.status, 1);
    assert.equal(
      exportedOut.stderr,
      `veltrow: could not export to -: Could not read the Veltrow database ${home.database}: ` +
        `${cause}\n`,
    );

    const app = await RunningApp.start(home);
    try {
      const loaded = await app.invoke('load_data', {});
      assert.equal(loaded.rejected, `Could not open the Veltrow database: ${cause}`);
    } finally {
      await app.quit();
    }
    assert.deepEqual(await readFile(home.database), before);
  });
});
