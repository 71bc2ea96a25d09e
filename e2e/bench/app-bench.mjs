// App figures: start to the window mapped, to the page's load event, to the page's own line after
// its first frame, and to that frame on the X screen, with a new store and with one of 1,000
// tasks, and memory a second later with its split by process, each beside a bare WebKitGTK window
// with the app's engine settings (medians of interleaved runs, a fresh profile for every start);
// save_data of a 10,000-task workspace end to end through the command bridge, beside the bare
// SQLite replace of the same rows; and the window's longest main-loop stall during such a save,
// beside the same window idle.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PrivateHome, RunningApp, appBinary, repoRoot } from '../lib/app.mjs';
import { ScreenWatch } from '../lib/screen-watch.mjs';
import {
  descendants,
  median,
  memoryBreakdown,
  sinceMs,
  sleep,
  stallSinceLastAsk,
} from './measure.mjs';
import { makeWorkspace } from './workspace.mjs';

const floorBinary = join(repoRoot, 'build', 'bench', 'bare_window');
const storageBench = join(repoRoot, 'build', 'bench', 'veltrow_bench');
const runs = Number(process.env.BENCH_RUNS ?? 9);

// Where the screen watch looks: inside the padding of the app's sidebar, half-way down, which only
// the drawn workspace paints in the sidebar's colour (the storage screen before it is light). The
// floor's page is all of that colour, so both windows are timed to the same pixel turning the same
// colour.
const watchedPoint = { x: 8, y: 'mid', colour: '172130' };

// Starts `binary` with `args`, waits for its line saying the workspace (for the floor: its page)
// has been drawn and for the screen watch to see that frame on the X screen, measures, and stops
// the whole process tree. Memory is read once the window has been idle for a second after that.
// Times are in milliseconds from the spawn, all on the monotonic clock.
async function startOnce(binary, home, watch, args = [], png = undefined) {
  const started = process.hrtime.bigint();
  const child = spawn(binary, args, {
    env: home.env({ VELTROW_REPORT_LOAD: '1' }),
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const screen = watch.watch(child.pid, { ...watchedPoint, png });
  const marks = await new Promise((resolve, reject) => {
    let output = '';
    const seen = {};
    const timer = setTimeout(() => reject(new Error(`${binary} did not show its page`)), 30000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (seen.loaded === undefined && output.includes('page loaded')) {
        seen.loaded = sinceMs(started, process.hrtime.bigint());
      }
      if (output.includes('workspace shown')) {
        seen.shown = sinceMs(started, process.hrtime.bigint());
        clearTimeout(timer);
        resolve(seen);
      }
    });
    child.on('exit', () => reject(new Error(`${binary} ended before showing its page`)));
  });
  const onScreen = await screen;
  await sleep(1000);
  const memory = memoryBreakdown(child.pid);
  const tree = descendants(child.pid);
  child.removeAllListeners('exit');
  for (const pid of tree.reverse()) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
  await sleep(300);
  return {
    loaded: marks.loaded ?? marks.shown,
    shown: marks.shown,
    mapped: sinceMs(started, onScreen.mapped),
    screen: sinceMs(started, onScreen.painted),
    memory,
  };
}

function row(label, ours, floor, unit, target, when) {
  const ratio = ours / floor;
  const mark =
    target === undefined ? '' : `  (target <= ${target.toFixed(2)}${when ? ` ${when}` : ''})`;
  console.log(
    `${label.padEnd(28)} ${ours.toFixed(1).padStart(8)} ${unit}  floor ${floor.toFixed(1).padStart(8)} ${unit}  ratio ${ratio.toFixed(3)}${mark}`,
  );
}

// A fresh private home, holding a store of `taskCount` tasks when one is asked for, and the
// start snapshot `snapshot` (a file's bytes) when one is given.
async function freshHome(storeFile, snapshot) {
  const home = await PrivateHome.create();
  if (storeFile) {
    execFileSync(appBinary, ['--import', storeFile], { env: home.env(), stdio: 'ignore' });
  }
  if (snapshot) {
    const folder = join(home.cacheHome, 'com.marbeck.veltrow');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'start-snapshot'), snapshot);
  }
  return home;
}

// The start snapshot a window over `storeFile` keeps when it closes. Importing the same file gives
// every home the same workspace, so the snapshot is true in each of them.
async function keptSnapshot(storeFile) {
  const home = await freshHome(storeFile);
  try {
    const app = await RunningApp.start(home);
    await app.waitForWorkspace();
    await app.quit();
    return readFileSync(join(home.cacheHome, 'com.marbeck.veltrow', 'start-snapshot'));
  } finally {
    await home.remove();
  }
}

// A still copy of the app's drawn workspace over `storeFile`: the document as the window shows
// it, with its style sheet inlined and no script. The font stack the window gives the page
// (without the families that would not change the text) is kept as a last rule.
async function workspaceCopy(storeFile) {
  const home = await freshHome(storeFile);
  try {
    const app = await RunningApp.start(home);
    try {
      await app.waitForWorkspace();
      await sleep(500);
      return await app.session.execute(`
        const css = [...document.styleSheets]
          .map((sheet) => [...sheet.cssRules].map((rule) => rule.cssText).join('\\n'))
          .join('\\n');
        const fonts = getComputedStyle(document.documentElement).getPropertyValue('--font-ui');
        return '<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>Veltrow</title>' +
          '<style>' + css + ':root:root { --font-ui: ' + fonts + '; }</style></head>' + document.body.outerHTML + '</html>';`);
    } finally {
      await app.quit();
    }
  } finally {
    await home.remove();
  }
}

// BENCH_ENGINE_DEFAULTS=1 adds the bare window with the engine's own defaults, for comparison;
// BENCH_SCREENSHOTS=DIR keeps the picture of each kind's first frame seen in the sidebar's colour
// and of the poll before it, taken in the unmeasured first start (whole-window reads make the
// polls slower).
async function startupFigures() {
  const scratch = await PrivateHome.create();
  const watch = await ScreenWatch.start();
  try {
    const storeFile = join(scratch.root, 'workspace-1000.json');
    writeFileSync(storeFile, JSON.stringify(makeWorkspace(1000)));
    const copyFile = join(scratch.root, 'workspace-1000.html');
    writeFileSync(copyFile, await workspaceCopy(storeFile));
    const snapshot = await keptSnapshot(storeFile);
    const kinds = [
      { key: 'fresh', label: 'app, new store', binary: appBinary },
      { key: 'stored', label: 'app, 1,000 tasks', binary: appBinary, store: storeFile },
      {
        key: 'snapshot',
        label: 'app, 1,000, snapshot',
        binary: appBinary,
        store: storeFile,
        snapshot,
      },
      { key: 'floor', label: 'bare window (the floor)', binary: floorBinary },
      { key: 'copy', label: 'still copy, 1,000', binary: floorBinary, args: ['--page', copyFile] },
    ];
    if (process.env.BENCH_ENGINE_DEFAULTS === '1') {
      kinds.push({
        key: 'defaults',
        label: 'bare, engine defaults',
        binary: floorBinary,
        args: ['--engine-defaults'],
      });
    }
    const results = Object.fromEntries(kinds.map((kind) => [kind.key, []]));
    const shots = process.env.BENCH_SCREENSHOTS;
    // One unmeasured start of each warms the file cache; every measured run has a fresh profile.
    for (let run = -1; run < runs; run += 1) {
      for (const kind of kinds) {
        const home = await freshHome(kind.store, kind.snapshot);
        try {
          const png = shots && run === -1 ? join(shots, `${kind.key}.png`) : undefined;
          const result = await startOnce(kind.binary, home, watch, kind.args, png);
          if (run >= 0) results[kind.key].push(result);
        } finally {
          await home.remove();
        }
      }
    }
    const mid = (key, pick) => median(results[key].map(pick));
    console.log(
      `Start-up, fresh profiles (median of ${runs} interleaved runs), ms from the spawn: the ` +
        "window mapped, the page's load event and its own line after its first frame (marker), " +
        'and that frame read back from the X screen',
    );
    console.log(
      `${''.padEnd(28)} ${'mapped'.padStart(8)} ${'load'.padStart(8)} ${'marker'.padStart(8)} ${'screen'.padStart(8)}  screen - marker`,
    );
    for (const kind of kinds) {
      const figures = ['mapped', 'loaded', 'shown', 'screen'].map((key) =>
        mid(kind.key, (r) => r[key]),
      );
      const lag = mid(kind.key, (r) => r.screen - r.shown);
      console.log(
        `${kind.label.padEnd(28)} ${figures.map((v) => v.toFixed(1).padStart(8)).join(' ')}  ${lag.toFixed(1).padStart(8)}`,
      );
    }
    console.log('Against the floor, both on screen');
    row(
      'start to load event',
      mid('fresh', (r) => r.loaded),
      mid('floor', (r) => r.loaded),
      'ms',
    );
    row(
      'window mapped, 1,000',
      mid('stored', (r) => r.mapped),
      mid('floor', (r) => r.mapped),
      'ms',
    );
    row(
      'start to screen, new',
      mid('fresh', (r) => r.screen),
      mid('floor', (r) => r.screen),
      'ms',
    );
    row(
      'start to screen, 1,000',
      mid('stored', (r) => r.screen),
      mid('floor', (r) => r.screen),
      'ms',
    );
    row(
      'start to screen, 1,000, snap',
      mid('snapshot', (r) => r.screen),
      mid('floor', (r) => r.screen),
      'ms',
      1.1,
    );
    // The second floor: the same drawn document without the app's code, with the app's engine
    // settings; what it costs above the bare window is the engine's, for drawing this document.
    row(
      '  beside its still copy',
      mid('stored', (r) => r.screen),
      mid('copy', (r) => r.screen),
      'ms',
    );
    row(
      '  still copy beside bare',
      mid('copy', (r) => r.screen),
      mid('floor', (r) => r.screen),
      'ms',
    );
    if (results.defaults) {
      row(
        '  1,000 beside engine defaults',
        mid('stored', (r) => r.screen),
        mid('defaults', (r) => r.screen),
        'ms',
      );
      row(
        '  by markers, as before',
        mid('stored', (r) => r.shown),
        mid('defaults', (r) => r.shown),
        'ms',
      );
    }
    row(
      'PSS, all processes, new',
      mid('fresh', (r) => r.memory.total),
      mid('floor', (r) => r.memory.total),
      'MiB',
      1.0,
    );
    row(
      'PSS, all processes, 1,000',
      mid('stored', (r) => r.memory.total),
      mid('floor', (r) => r.memory.total),
      'MiB',
      1.0,
    );
    row(
      '  beside its still copy',
      mid('stored', (r) => r.memory.total),
      mid('copy', (r) => r.memory.total),
      'MiB',
    );
    for (const [label, part] of [
      ['  window process', 'ui'],
      ['  web process', 'web'],
      ['    anonymous', 'webAnon'],
      ['    files', 'webFile'],
      ['    shared memory', 'webShmem'],
      ['  network process', 'network'],
      ['  other (sandbox)', 'other'],
    ]) {
      row(
        label,
        mid('stored', (r) => r.memory[part]),
        mid('floor', (r) => r.memory[part]),
        'MiB',
      );
    }
  } finally {
    await watch.stop();
    await scratch.remove();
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

// The app's own process among the driver's descendants.
function appProcess(driverPid) {
  const binary = realpathSync(appBinary);
  for (const pid of descendants(driverPid)) {
    try {
      if (realpathSync(`/proc/${pid}/exe`) === binary) return pid;
    } catch {
      // gone, or not ours to read
    }
  }
  throw new Error('the app process was not found');
}

async function stallFigures() {
  const workspace = makeWorkspace(10000);
  const saves = 7;
  const home = await PrivateHome.create();
  try {
    const app = await RunningApp.start(home, { env: { VELTROW_REPORT_STALLS: '1' } });
    try {
      await app.waitForWorkspace();
      const pid = appProcess(app.driver.child.pid);
      // The page keeps the workspace, so that no 2.5 MB driver call falls inside a measurement.
      const stored = await app.session.run(
        `async (workspace) => {
          window.__benchWorkspace = workspace;
          await window.veltrowBridge.invoke('load_data', {});
          await window.veltrowBridge.invoke('save_data', { data: workspace });
        }`,
        workspace,
      );
      if (stored.rejected) throw new Error(stored.rejected);
      await sleep(1000);
      await stallSinceLastAsk(app, pid);
      await sleep(2000);
      const idle = await stallSinceLastAsk(app, pid);
      const during = [];
      for (let i = 0; i < saves; i += 1) {
        await stallSinceLastAsk(app, pid);
        // Started from a page timer, so that no driver call waits on the save itself.
        await app.session.execute(
          `window.__benchSave = 'running';
          setTimeout(() => window.veltrowBridge.invoke('save_data', { data: window.__benchWorkspace })
            .then(() => { window.__benchSave = 'done'; }, (text) => { window.__benchSave = String(text); }), 0);
          return null;`,
        );
        const outcome = await app.session.waitFor(
          `() => window.__benchSave !== 'running' && window.__benchSave`,
          30000,
        );
        if (outcome !== 'done') throw new Error(outcome);
        during.push(await stallSinceLastAsk(app, pid));
      }
      const figure = (label, key) => {
        const values = during.map((d) => d[key]);
        console.log(
          `${label.padEnd(28)} ${median(values).toFixed(1).padStart(8)} ms  ` +
            `idle ${idle[key].toFixed(1).padStart(8)} ms  worst of ${saves} ${Math.max(...values).toFixed(1)} ms  (target <= 16)`,
        );
      };
      console.log(
        `Main loop during a 10,000-task save, started from a page timer (median of ${saves} saves)`,
      );
      figure('longest stall', 'stall');
      figure('main thread busy, longest', 'busy');
    } finally {
      await app.quit();
    }
  } finally {
    await home.remove();
  }
}

console.log(
  `Load average: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`,
);
// BENCH_ONLY=stalls or BENCH_ONLY=startup runs that part alone.
if (process.env.BENCH_ONLY === 'stalls') {
  await stallFigures();
} else if (process.env.BENCH_ONLY === 'startup') {
  await startupFigures();
} else {
  await startupFigures();
  await bridgeFigures();
  await stallFigures();
}
