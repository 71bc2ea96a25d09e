// The store as a person meets it through the real executable: two windows on one data directory,
// and the command-line export and import.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { appBinary, PrivateHome, RunningApp } from '../lib/app.mjs';
import {
  exported,
  oneTaskWorkspace,
  storeSatisfies,
  veltrow,
  workspaceFile,
} from '../lib/command-line.mjs';

const run = promisify(execFile);
const ENTER = '\uE007';

const bannerText = `() => document.querySelector('[role="alert"]')?.textContent ?? ''`;

describe('two windows on one data directory', () => {
  let home;
  let first;
  let second;

  before(async () => {
    home = await PrivateHome.create();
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

  test("the newer work survives and the other window's next save is merged with it", async () => {
    const title = 'Typed in the second window';
    const { session } = second;
    await session.click(await session.button('Add task', `//header`));
    await session.type(await session.find('input[aria-label="Task title"]'), title + ENTER);
    await storeSatisfies(home, (store) => store.tasks.some((t) => t.title === title));
    assert.equal(await second.quit(), 0);
    second = undefined;

    await first.session.click(await first.session.find('.task button[aria-label="Complete task"]'));
    const merged = await storeSatisfies(home, (store) => store.tasks.some((t) => t.completed));
    assert.ok(merged.tasks.some((t) => t.title === title));
    assert.equal(await first.session.execute(`return (${bannerText})();`), '');
  });
});

describe('export and import from the command line', () => {
  let home;

  before(async () => {
    home = await PrivateHome.create();
  });

  after(async () => {
    await home?.remove();
  });

  test('version, help and a usage error need no display', async () => {
    const env = { DISPLAY: '', WAYLAND_DISPLAY: '' };
    const version = await run(appBinary, ['--version'], { env: home.env(env) });
    const manifest = JSON.parse(await readFile(join(import.meta.dirname, '../../ui/package.json')));
    assert.equal(version.stdout, `Veltrow ${manifest.version}\n`);
    const help = await run(appBinary, ['--help'], { env: home.env(env) });
    assert.match(help.stdout, /--export PATH/);
    const usage = await veltrow(home, ['--import']);
    assert.equal(usage.status, 2);
    assert.equal(usage.stderr, 'veltrow: --import needs a PATH (see veltrow --help)\n');
  });

  test('an option it does not know is named, escaped, and opens no window', async () => {
    const env = home.env({ DISPLAY: '', WAYLAND_DISPLAY: '' });
    for (const [argument, shown] of [
      ['--bogus', '--bogus'],
      ['--display=:0', '--display=:0'],
      ['--\u202eevil\x1b[2J', '--\\u202eevil\\x1b[2J'],
    ]) {
      const refused = await run(appBinary, [argument], { env }).catch((error) => error);
      assert.equal(refused.code, 2, argument);
      assert.equal(refused.stderr, `veltrow: unknown option ${shown} (see veltrow --help)\n`);
    }
    assert.equal(existsSync(home.appData), false, 'nothing was created');
  });

  test('an export before any run fails and creates no store', async () => {
    const result = await veltrow(home, ['--export', '-']);
    assert.equal(result.status, 1);
    assert.equal(
      result.stderr,
      `veltrow: could not export to -: there is no Veltrow database at ${home.database}; ` +
        'open Veltrow once to make it\n',
    );
  });

  test('what the window shows after an import is the imported workspace', async () => {
    const workspace = oneTaskWorkspace();
    const file = await workspaceFile(home, 'import.json');
    const imported = await veltrow(home, ['--import', file]);
    assert.equal(imported.status, 0, imported.stderr);
    assert.equal(imported.stdout, `veltrow: imported 1 project and 1 task from ${file}\n`);
    const app = await RunningApp.start(home);
    try {
      await app.waitForWorkspace();
      const shown = await app.screen();
      assert.deepEqual(shown.projects, ['Imported']);
      assert.deepEqual(shown.titles, ['Brought in from a file']);
    } finally {
      await app.quit();
    }
    assert.deepEqual(await exported(home), workspace);
  });
});
