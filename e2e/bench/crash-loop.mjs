// Kills the real app with SIGKILL at random moments while it saves 500-task workspaces in a loop,
// and checks after every kill that the database is whole, holds exactly one generation, and that
// the app starts on it again. Prints the count of trials and of problems found.
//   node e2e/bench/crash-loop.mjs [trials]   (default 200)
import { execFile } from 'node:child_process';
import { chmod, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { appBinary, PrivateHome } from '../lib/app.mjs';
import { startDriver } from '../lib/webdriver.mjs';
import { sleep } from './measure.mjs';

const run = promisify(execFile);
const trials = Number(process.argv[2] ?? 200);
const tasksPerGeneration = 500;

// Every record of generation g carries g in its id and title, so a mixed file shows at once.
const saveLoop = `
  const generation = (g) => ({
    projects: [{ id: 'p-' + g, name: 'Generation ' + g, description: '', color: '#3b82f6',
      createdAt: '2026-01-01T00:00:00.000Z' }],
    tasks: Array.from({ length: ${tasksPerGeneration} }, (_, i) => ({
      id: 't-' + g + '-' + i, projectId: 'p-' + g, title: 'g' + g + ' task ' + i,
      note: 'note '.repeat(i % 20), dueDate: '', priority: 'medium', completed: i % 3 === 0,
      createdAt: '2026-01-01T00:00:00.000Z',
      completedAt: i % 3 === 0 ? '2026-01-02T00:00:00.000Z' : null })),
  });
  const start = arguments[0];
  (async () => {
    for (let g = start; ; g += 1) await window.veltrowBridge.invoke('save_data', { data: generation(g) });
  })();
  return true;`;

async function gone(pid, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (pid !== undefined && Date.now() < deadline) {
    try {
      process.kill(pid, 0);
    } catch {
      return;
    }
    await sleep(20);
  }
}

async function checkStore(home) {
  // A reader that finds the file busy waits, as the app does, instead of failing at once.
  const { stdout: integrity } = await run('sqlite3', [
    '-cmd',
    '.timeout 5000',
    home.database,
    'PRAGMA integrity_check',
  ]);
  if (integrity.trim() !== 'ok') return `integrity_check: ${integrity.trim()}`;
  const { stdout } = await run(appBinary, ['--export', '-'], { env: home.env() });
  const store = JSON.parse(stdout);
  const generations = new Set([
    ...store.projects.map((p) => p.id.split('-')[1]),
    ...store.tasks.map((t) => t.id.split('-')[1]),
  ]);
  if (store.projects.length === 0) return null; // the seed was never replaced: still whole
  if (generations.size !== 1) return `mixed generations: ${[...generations].join(', ')}`;
  if (store.tasks.length !== tasksPerGeneration)
    return `${store.tasks.length} tasks instead of ${tasksPerGeneration}`;
  return null;
}

const home = await PrivateHome.create();
const problems = [];
let generation = 1;
let killedDuringSave = 0;
try {
  for (let trial = 1; trial <= trials; trial += 1) {
    const pidFile = join(home.root, 'pid');
    const wrapper = join(home.root, 'run-veltrow.sh');
    await writeFile(wrapper, `#!/bin/sh\necho $$ > '${pidFile}'\nexec '${appBinary}' "$@"\n`);
    await chmod(wrapper, 0o755);
    let driver;
    let killed;
    try {
      driver = await startDriver(home.env());
      const session = await driver.newSession(wrapper);
      // The app must start on whatever the last kill left behind.
      await session.waitFor(`() => document.querySelector('.app-shell') !== null`, 20000);
      const shown = await session.execute(
        `return [...document.querySelectorAll('.task .task-body b')].map((e) => e.textContent)`,
      );
      if (trial > 1 && !shown.every((title) => /^g\d+ task \d+$/.test(title))) {
        problems.push(`trial ${trial}: the app shows ${JSON.stringify(shown.slice(0, 3))}`);
      }
      await session.execute(saveLoop, generation);
      generation += 100000;
      await sleep(50 + Math.random() * 900);
      const pid = Number((await readFile(pidFile, 'utf8')).trim());
      process.kill(pid, 'SIGKILL');
      killedDuringSave += 1;
      killed = pid;
    } catch (error) {
      problems.push(`trial ${trial}: ${error.message}`);
    } finally {
      await driver?.stop();
    }
    // The kernel drops the dead process's file locks only once it has fully exited, which on a
    // busy machine can take a while after SIGKILL.
    await gone(killed);
    await sleep(300); // the web processes notice their parent is gone
    const problem = await checkStore(home).catch((error) => `the check failed: ${error.message}`);
    if (problem) problems.push(`trial ${trial}: ${problem}`);
    if (trial % 20 === 0) console.log(`${trial} trials, ${problems.length} problems`);
  }
} finally {
  await home.remove();
}
console.log(
  `Crash loop: ${killedDuringSave} kills with SIGKILL during 500-task saves, ${trials} trials, ` +
    `${problems.length} problems`,
);
for (const problem of problems) console.log(`  ${problem}`);
process.exit(problems.length === 0 ? 0 : 1);
