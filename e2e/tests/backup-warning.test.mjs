// A daily backup that cannot be written is told to the person on the desktop, not only on
// standard error: one notification a day, through the desktop's notification server (here one
// on the test's own session bus), whatever the number of saves or runs of the app.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { PrivateHome, RunningApp, repoRoot } from '../lib/app.mjs';

async function startNotificationServer(record) {
  const server = spawn(
    '/usr/bin/python3',
    [join(repoRoot, 'e2e', 'lib', 'notification-server.py'), record],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const lines = createInterface({ input: server.stdout })[Symbol.asyncIterator]();
  const { value } = await lines.next();
  if (value !== 'ready') throw new Error(`the notification server did not start (${value})`);
  return server;
}

async function notifications(record) {
  const text = await readFile(record, 'utf8').catch(() => '');
  return text
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line));
}

const failedBackup = /^veltrow: Could not back up the Veltrow data to .*$/gm;

// Ticks the first open task and waits until the app has reported `count` failed backups in all.
async function tickAndFailBackup(app, count) {
  const { session } = app;
  await session.click(await session.find('.task:not(.done) button[aria-label="Complete task"]'));
  const deadline = Date.now() + 10000;
  for (;;) {
    const lines = (await app.waitForStderr('')).match(failedBackup) ?? [];
    if (lines.length >= count) return lines;
    if (Date.now() > deadline) throw new Error(`${lines.length} failed backups reported`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe('a daily backup that cannot be written', () => {
  let home;
  let server;
  let record;

  before(async () => {
    home = await PrivateHome.create();
    record = join(home.root, 'notifications.jsonl');
    server = await startNotificationServer(record);
    // A file where the backups folder belongs: no backup can be written, even by root.
    await mkdir(home.appData, { recursive: true });
    await writeFile(join(home.appData, 'backups'), 'not a folder');
  });

  after(async () => {
    server?.kill();
    if (server && server.exitCode === null) await once(server, 'exit');
    await home?.remove();
  });

  test('is told once a day on the desktop, with the reason, and still on standard error', async () => {
    const first = await RunningApp.start(home);
    try {
      await first.waitForWorkspace();
      const [line] = await tickAndFailBackup(first, 1);
      const deadline = Date.now() + 5000;
      while ((await notifications(record)).length === 0 && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const [told, ...more] = await notifications(record);
      assert.deepEqual(more, []);
      assert.equal(told.app_name, 'Veltrow');
      assert.equal(told.summary, "Today's backup was not written");
      const prefix = "Veltrow could not write today's backup: ";
      assert.ok(told.body.startsWith(prefix), told.body);
      const cause = told.body.slice(prefix.length);
      assert.notEqual(cause, '');
      assert.ok(line.endsWith(`: ${cause}`), `${line} does not end with the reason "${cause}"`);

      // The next save fails its backup again; the person is not told twice.
      await tickAndFailBackup(first, 2);
      assert.equal(await first.quit(), 0);
    } catch (error) {
      await first.quit().catch(() => {});
      throw error;
    }

    // Nor by the next run of the app on the same day.
    const second = await RunningApp.start(home);
    try {
      await second.waitForWorkspace();
      await tickAndFailBackup(second, 1);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      assert.equal((await notifications(record)).length, 1);
    } finally {
      await second.quit().catch(() => {});
    }
  });
});
