// A page whose process dies comes back: the window loads the page again, which shows the stored
// workspace with every save that reached the store, and saves what is changed after. A page that
// keeps dying is given up with a message in the window.
//
// The driver ends its session when the page it drives dies, so after the first death the test
// reads the app's own report of a drawn workspace and clicks through the X server.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { PrivateHome, RunningApp } from '../lib/app.mjs';
import { storeSatisfies } from '../lib/command-line.mjs';
import { XInput } from '../lib/x-input.mjs';

const ENTER = '\uE007';
const shown = 'veltrow: workspace shown';

// Kills the page's processes with SIGKILL; gives the time it did so.
async function killPage(app) {
  const pages = await app.pageProcesses();
  assert.ok(pages.length > 0, 'the app has a page process');
  for (const pid of pages) process.kill(pid, 'SIGKILL');
  return performance.now();
}

describe('a page whose process dies', () => {
  let home;
  let app;
  let input;

  before(async () => {
    input = await XInput.start();
    home = await PrivateHome.create();
    app = await RunningApp.start(home, { env: { VELTROW_REPORT_LOAD: '1' } });
    await app.waitForWorkspace();
  });

  after(async () => {
    if (app) {
      const pid = await app.pid().catch(() => undefined);
      if (pid) process.kill(pid, 'SIGTERM');
      await app.driver.stop();
    }
    await input?.stop();
    await home?.remove();
  });

  test('is loaded again with the stored workspace, and a change after it is saved', async () => {
    const { session } = app;
    const title = 'Saved before the crash';
    await session.click(await session.button('Add task', `//header`));
    await session.type(await session.find('input[aria-label="Task title"]'), title + ENTER);
    await storeSatisfies(home, (store) => store.tasks.some((t) => t.title === title));
    // Where the first open task's check button is on the screen; the page drawn again from the
    // same store in the same window puts it at the same place.
    const window = await session.windowRect();
    const target = await session.execute(`
      const row = [...document.querySelectorAll('.task:not(.done)')].find(
        (r) => r.querySelector('.task-body b').textContent !== ${JSON.stringify(title)});
      const box = row.querySelector('button[aria-label="Complete task"]').getBoundingClientRect();
      return { title: row.querySelector('.task-body b').textContent,
               x: box.x + box.width / 2, y: box.y + box.height / 2 };`);

    const killed = await killPage(app);
    await app.waitForStdoutLines(shown, 2, 10000);
    const backMs = performance.now() - killed;
    assert.ok(
      backMs < 3000,
      `the workspace was drawn again ${backMs.toFixed(0)} ms after the kill`,
    );
    await app.waitForStderr("the page's process ended (it crashed); loading the page again");

    await input.click(window.x + target.x, window.y + target.y);
    const store = await storeSatisfies(home, (s) =>
      s.tasks.some((t) => t.title === target.title && t.completed),
    );
    assert.ok(
      store.tasks.some((t) => t.title === title),
      'the save before the crash is kept',
    );
  });

  test('dying three times within a minute leaves a message in the window instead', async () => {
    // The first death was the test before; two more within the minute give the page up.
    await killPage(app);
    await app.waitForStdoutLines(shown, 3, 10000);
    await killPage(app);
    await app.waitForStderr('the third time within a minute; it is not loaded again');
    // No page comes back: the window holds the message, and the process lives on until closed.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.deepEqual(await app.pageProcesses(), []);
    const pid = await app.pid();
    const requested = performance.now();
    process.kill(pid, 'SIGTERM');
    const { status } = await app.waitForExit(pid, requested);
    assert.equal(status, 0);
    await app.driver.stop();
    app = undefined;
  });
});
