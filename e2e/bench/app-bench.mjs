// App figures: start to the page's load event and memory at that moment, each beside a bare
// WebKitGTK window with the same shell settings (medians of interleaved runs); and save_data of a
// 10,000-task workspace end to end through the command bridge, beside the bare SQLite replace of
// the same rows.
import { spawn, execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PrivateHome, RunningApp, appBinary, repoRoot } from '../lib/app.mjs';

const floorBinary = join(repoRoot, 'build', 'bench', 'bare_window');
const storageBench = join(repoRoot, 'build', 'bench', 'veltrow_bench');
const runs = Number(process.env.BENCH_RUNS ?? 7);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function descendants(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(entry), ppid);
    } catch {
      // the process ended meanwhile
    }
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (!tree.has(pid) && tree.has(ppid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return [...tree];
}

function pssMiB(root) {
  let kib = 0;
  for (const pid of descendants(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      kib += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // gone
    }
  }
  return kib / 1024;
}

// Starts `binary`, waits for its load line, measures, and stops the whole process tree.
async function startOnce(binary, home) {
  const started = performance.now();
  const child = spawn(binary, [], {
    env: home.env({ VELTROW_REPORT_LOAD: '1' }),
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const loadedAt = await new Promise((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error(`${binary} did not load`)), 30000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (output.includes('page loaded')) {
        clearTimeout(timer);
        resolve(performance.now());
      }
    });
    child.on('exit', () => reject(new Error(`${binary} ended before loading`)));
  });
  const memory = pssMiB(child.pid);
  const tree = descendants(child.pid);
  child.removeAllListeners('exit');
  for (const pid of tree.reverse()) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
  await new Promise((resolve) => setTimeout(resolve, 300));
  return { ms: loadedAt - started, mib: memory };
}

function row(label, ours, floor, unit, target) {
  const ratio = ours / floor;
  const mark = target === undefined ? '' : `  (target <= ${target.toFixed(2)})`;
  console.log(
    `${label.padEnd(28)} ${ours.toFixed(1).padStart(8)} ${unit}  floor ${floor.toFixed(1).padStart(8)} ${unit}  ratio ${ratio.toFixed(3)}${mark}`,
  );
}

function makeWorkspace(taskCount) {
  const colors = ['#ff7a59', '#6f5cff', '#28b487', '#f4b63f', '#2f9bff', '#ff5c8a'];
  const priorities = ['low', 'medium', 'high'];
  const projects = Array.from({ length: 24 }, (_, p) => ({
    id: `project-1765800000000-${100000 + p}`,
    name: `Project number ${p}`,
    description: p % 2 ? 'A description of what this project is about' : '',
    color: colors[p % 6],
    createdAt: '2026-12-01T09:30:00.000Z',
  }));
  const tasks = Array.from({ length: taskCount }, (_, t) => ({
    id: `task-1765800000000-${100000 + t}`,
    projectId: projects[t % 24].id,
    title: `Follow up on item ${t} with the team`,
    note:
      t % 3 ? 'Some notes: remember the "details", the dates and who asked.\nA second line.' : '',
    dueDate: t % 4 ? `2026-12-${10 + (t % 18)}` : '',
    priority: priorities[t % 3],
    completed: t % 5 === 0,
    createdAt: '2026-12-01T09:30:00.000Z',
    completedAt: t % 5 === 0 ? '2026-12-02T10:00:00.000Z' : null,
  }));
  return { projects, tasks };
}

async function startupFigures() {
  const appHome = await PrivateHome.create();
  const floorHome = await PrivateHome.create();
  try {
    const app = [];
    const floor = [];
    // One unmeasured start of each warms the page cache and creates the data folders.
    await startOnce(appBinary, appHome);
    await startOnce(floorBinary, floorHome);
    for (let run = 0; run < runs; run += 1) {
      app.push(await startOnce(appBinary, appHome));
      floor.push(await startOnce(floorBinary, floorHome));
    }
    console.log(`Start-up and memory (median of ${runs} interleaved runs)`);
    row(
      'start to load event',
      median(app.map((r) => r.ms)),
      median(floor.map((r) => r.ms)),
      'ms',
      1.1,
    );
    row(
      'PSS at load (all processes)',
      median(app.map((r) => r.mib)),
      median(floor.map((r) => r.mib)),
      'MiB',
      1.1,
    );
  } finally {
    await appHome.remove();
    await floorHome.remove();
  }
}

async function bridgeFigures() {
  const workspace = makeWorkspace(10000);
  const home = await PrivateHome.create();
  try {
    const file = join(home.root, 'workspace.json');
    writeFileSync(file, JSON.stringify(workspace));
    const floor = Number(execFileSync(storageBench, ['--floor-save', file], { encoding: 'utf8' }));
    console.log(
      `save_data end to end, 10,000 tasks (${(JSON.stringify(workspace).length / 1e6).toFixed(2)} MB), median of 7`,
    );
    const app = await RunningApp.start(home);
    try {
      const outcome = await app.session.run(
        `async (workspace) => {
          const bridge = window.veltrowBridge;
          await bridge.invoke('load_data', { initialData: workspace });
          const saves = [];
          for (let i = 0; i < 8; i += 1) {
            const start = performance.now();
            await bridge.invoke('save_data', { data: workspace });
            if (i > 0) saves.push(performance.now() - start);
          }
          const small = [];
          for (let i = 0; i < 50; i += 1) {
            const start = performance.now();
            await bridge.invoke('plugin:app|version', {});
            small.push(performance.now() - start);
          }
          const mid = (v) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)];
          return { save: mid(saves), small: mid(small) };
        }`,
        workspace,
      );
      if (outcome.rejected) throw new Error(outcome.rejected);
      row('save_data', outcome.value.save, floor, 'ms');
      console.log('small call'.padEnd(28), `${outcome.value.small.toFixed(2).padStart(8)} ms`);
    } finally {
      await app.quit();
    }
  } finally {
    await home.remove();
  }
}

await startupFigures();
await bridgeFigures();
