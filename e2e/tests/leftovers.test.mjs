// What a backup killed before its rename left in the backups folder goes at the next backup,
// whether a change in the window or an import writes it; a temporary file that may still be
// written, and a person's own file, stay.
import { afterEach, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readdir, stat, utimes, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { PrivateHome, RunningApp } from '../lib/app.mjs';
import { veltrow, workspaceFile } from '../lib/command-line.mjs';

const twoDaysAgo = new Date(Date.now() - 2 * 24 * 60 * 60 * 1000);

// Leaves in `home`'s backups folder a dead temporary file (written two days ago, a megabyte
// large), a temporary file written just now, and a person's file with a similar name; gives
// their names.
async function leaveLeftovers(home, kind) {
  const backups = join(home.appData, 'backups');
  await mkdir(backups, { recursive: true });
  const prefix = kind === 'daily' ? 'veltrow-' : 'veltrow-import-';
  const files = {
    dead: `${prefix}20250101-120000.sqlite3.partial`,
    fresh: `${prefix}20250102-120000.sqlite3.partial`,
    persons: 'notes.partial',
  };
  await writeFile(join(backups, files.dead), Buffer.alloc(1024 * 1024));
  await utimes(join(backups, files.dead), twoDaysAgo, twoDaysAgo);
  await writeFile(join(backups, files.fresh), 'being written');
  await writeFile(join(backups, files.persons), 'my notes');
  await utimes(join(backups, files.persons), twoDaysAgo, twoDaysAgo);
  return files;
}

async function backupFolder(home) {
  return (await readdir(join(home.appData, 'backups'))).sort();
}

// Waits until the backups folder holds a backup of `kind`; gives the folder's names.
async function waitForBackup(home, kind, timeoutMs = 10000) {
  const shape =
    kind === 'daily' ? /^veltrow-\d{8}-\d{6}\.sqlite3$/ : /^veltrow-import-\d{8}-\d{6}\.sqlite3$/;
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const names = await backupFolder(home);
    if (names.some((name) => shape.test(name))) return names;
    if (Date.now() > deadline) throw new Error(`no backup was written: ${names.join(', ')}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The names in the folder are exactly the new backup and the two files that must stay.
async function assertOnlyTheDeadLeftoverWent(home, kind, files, names) {
  assert.ok(!names.includes(files.dead), `the dead leftover stayed: ${names.join(', ')}`);
  const backups = names.filter((name) => name !== files.fresh && name !== files.persons);
  assert.equal(backups.length, 1, names.join(', '));
  assert.ok((await stat(join(home.appData, 'backups', backups[0]))).size > 0);
  assert.deepEqual(names, [...backups, files.fresh, files.persons].sort());
  if (kind === 'daily') assert.match(backups[0], /^veltrow-\d{8}-\d{6}\.sqlite3$/);
  else assert.match(backups[0], /^veltrow-import-\d{8}-\d{6}\.sqlite3$/);
}

describe('temporary files a killed backup left', () => {
  let home;

  beforeEach(async () => {
    home = await PrivateHome.create();
  });

  afterEach(async () => {
    await home?.remove();
  });

  test("go at the day's first change in the window", async () => {
    const files = await leaveLeftovers(home, 'daily');
    const app = await RunningApp.start(home);
    try {
      await app.waitForWorkspace();
      const { session } = app;
      await session.click(
        await session.find('.task:not(.done) button[aria-label="Complete task"]'),
      );
      const names = await waitForBackup(home, 'daily');
      await assertOnlyTheDeadLeftoverWent(home, 'daily', files, names);
      assert.equal(await app.quit(), 0);
    } catch (error) {
      await app.quit().catch(() => {});
      throw error;
    }
  });

  test('go at the backup of an import', async () => {
    const first = await veltrow(home, ['--import', await workspaceFile(home, 'first.json')]);
    assert.equal(first.status, 0, first.stderr);
    const files = await leaveLeftovers(home, 'import');
    const second = await veltrow(home, [
      '--import',
      await workspaceFile(home, 'second.json', { title: 'Brought in again' }),
    ]);
    assert.equal(second.status, 0, second.stderr);
    const names = await waitForBackup(home, 'import', 0);
    await assertOnlyTheDeadLeftoverWent(home, 'import', files, names);
  });
});
