// Started from a desktop launcher, the app gets DESKTOP_STARTUP_ID, which GTK takes out of the
// environment while it starts. Nothing else of the app may read the environment meanwhile: 100
// starts with it set all reach the loaded page, and each ends with status 0 on SIGTERM.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { appBinary, PrivateHome } from '../lib/app.mjs';

const starts = 100;

// Starts the app, waits for its page to load, and ends it; gives how it ended.
async function startAndEnd(home, index) {
  const child = spawn(appBinary, [], {
    env: home.env({
      DESKTOP_STARTUP_ID: `launcher-${index}_TIME${index}`,
      VELTROW_REPORT_LOAD: '1',
    }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = once(child, 'exit');
  const loaded = new Promise((resolve) => {
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      if (stdout.includes('veltrow: page loaded')) resolve(true);
    });
    exited.then(() => resolve(false));
  });
  const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
  const reachedPage = await loaded;
  if (reachedPage) child.kill('SIGTERM');
  const [code, signal] = await exited;
  clearTimeout(timer);
  return { reachedPage, code, signal, stderr };
}

describe('starts with DESKTOP_STARTUP_ID set', () => {
  let home;
  before(async () => {
    home = await PrivateHome.create();
  });
  after(async () => {
    await home?.remove();
  });

  test(`${starts} starts all load the page and end cleanly`, async () => {
    const failures = [];
    for (let index = 0; index < starts; index += 1) {
      const ended = await startAndEnd(home, index);
      if (!ended.reachedPage || ended.code !== 0 || ended.signal !== null) {
        failures.push({ index, ...ended });
      }
    }
    assert.deepEqual(failures, []);
  });
});
