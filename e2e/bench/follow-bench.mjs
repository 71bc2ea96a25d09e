// How soon an open window shows a change made outside it: the sqlite3 shell retitles the first
// task in the list, and the time runs from just before the shell starts to the page showing the
// new title (seen by the page itself, reported through the driver). Median of 10 changes at each
// size, with the shell's own run time beside it as the floor of what any watcher could do.
import { execFile } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { PrivateHome, RunningApp } from '../lib/app.mjs';
import { veltrow } from '../lib/command-line.mjs';
import { median, sizesFrom } from './measure.mjs';
import { makeWorkspace } from './workspace.mjs';

const run = promisify(execFile);
const changes = 10;

// Resolves in the page once the first task row shows `title`.
const shownSource = `(title) => new Promise((resolve) => {
  const shown = () => document.querySelector('.task .task-body b')?.textContent === title;
  if (shown()) return resolve(true);
  const observer = new MutationObserver(() => {
    if (shown()) { observer.disconnect(); resolve(true); }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
})`;

console.log(
  `A change made outside an open window, until the window shows it (median of ${changes})`,
);
for (const size of sizesFrom(process.env.BENCH_SIZES ?? '1000,10000')) {
  const home = await PrivateHome.create();
  const file = join(home.root, 'workspace.json');
  await writeFile(file, JSON.stringify(makeWorkspace(size)));
  const imported = await veltrow(home, ['--import', file]);
  if (imported.status !== 0) throw new Error(imported.stderr);
  const app = await RunningApp.start(home);
  try {
    await app.waitForWorkspace();
    // The task the list shows first, which every change retitles.
    const firstTitle = await app.session.execute(
      `return document.querySelector('.task .task-body b').textContent;`,
    );
    const first = makeWorkspace(size).tasks.find((t) => t.title === firstTitle).id;
    const shown = [];
    const shell = [];
    for (let change = 0; change < changes; change += 1) {
      const title = `Changed outside ${change}`;
      const waiting = app.session.run(shownSource, title);
      // The page's observer is in place before the change is made.
      await new Promise((resolve) => setTimeout(resolve, 200));
      const started = performance.now();
      await run('sqlite3', [
        home.database,
        `UPDATE tasks SET title = '${title}' WHERE id = '${first}'`,
      ]);
      shell.push(performance.now() - started);
      const answer = await waiting;
      if (answer.rejected) throw new Error(answer.rejected);
      shown.push(performance.now() - started);
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
    console.log(
      `${String(size).padStart(6)} tasks  shown after ${median(shown).toFixed(0).padStart(5)} ms` +
        `  (the sqlite3 shell itself ${median(shell).toFixed(0)} ms; target <= 1000 ms)`,
    );
  } finally {
    await app.quit().catch(() => {});
    await home.remove();
  }
}
