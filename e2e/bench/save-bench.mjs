// How long a ticked row's save holds the page's thread and the window's main loop, in the real
// app, at 10,000 and 50,000 tasks. A task is completed as a person does it: a mouse click on its
// check button through the X server, with no WebDriver call while the save runs (each one needs
// both the main loop and the page's thread). Two watches run meanwhile:
//   the page's thread: a chain of zero-delay timers, each noting when it ran; the longest gap
//     between two of them is the longest task (or run of tasks) that kept timers waiting;
//   the main loop: the app's own stall watch (VELTROW_REPORT_STALLS), asked for its longest stall
//     just before the click and again at the end.
// The watched span runs from the click for 1.5 s, or until the store's answer when that comes
// later. Beside each figure: the same watches over the same span while nothing happens. The page's
// figure is also split at the save's first serialisation: before it come the click's own event,
// render and frame; after it the save. Then, in separate spans, back-to-back WebDriver round
// trips after a click: a script, which needs the page, and the window's position, which the
// window's process answers alone.
//
// With BENCH_TRACE set, each save also tells what ran on the page's thread in its longest gaps:
// the click's event, the style and layout of its change, its frame, the page's serialisation (its
// JSON.stringify calls), each message posted to the shell (a part or the command), the store's
// answer and DOM changes; how long the page's and the window's main threads ran or waited for a
// CPU in each gap (the kernel's schedstat: on a busy machine, waiting is not the program's
// doing); and the engine's collections in the span (JSC_logGC).
//
// BENCH_SIZES=10000 runs a subset; BENCH_REPS sets the saves per size (5). The 100-task figures
// come first, as the reference for the others.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { makeWorkspace } from './workspace.mjs';
import { PrivateHome, RunningApp } from '../lib/app.mjs';
import { XInput } from '../lib/x-input.mjs';
import { median, sizesFrom, sleep, stallSinceLastAsk } from './measure.mjs';

// 100 tasks is the reference: there the save is a few kilobytes, so its figures are what the
// tick itself costs (the click's event, its render, its frames and animations), whatever the
// size of the workspace.
const sizes = sizesFrom(process.env.BENCH_SIZES ?? '100,10000,50000');
const reps = Number(process.env.BENCH_REPS ?? 5);
const spanMs = 1500;
const targets = { 10000: 16, 50000: 33 };
// The app's answer to a stall ask is looked for often, so that a span ends soon after it.
const stallPolling = { pollMs: 5 };

// Starts the page's watch: the timer chain, and (for the trace) the page's JSON.stringify calls
// over workspace records, the messages posted to the shell with how long each post held the
// thread, the save_data command's answer, the click's dispatch, DOM changes and frames.
const armProbe = `
  const probe = { ticks: [], events: [], end: null, failed: null, running: true };
  window.__saveProbe = probe;
  const now = () => performance.now();
  const note = (at, ms, kind) => probe.events.push([at, ms, kind]);
  const tick = () => {
    probe.ticks.push(now());
    if (probe.running) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);

  const original = window.__originalStringify ?? JSON.stringify;
  window.__originalStringify = original;
  const workspaceLike = (value) =>
    value !== null && typeof value === 'object' &&
    ((value.data && Array.isArray(value.data.tasks)) || Array.isArray(value.tasks) ||
      (Array.isArray(value) && value.length > 0 && value[0] && typeof value[0] === 'object' &&
        'projectId' in value[0]));
  JSON.stringify = function (value, ...rest) {
    if (!workspaceLike(value)) return original.call(this, value, ...rest);
    const at = now();
    const text = original.call(this, value, ...rest);
    note(at, now() - at, 'stringify');
    return text;
  };
  const handler = window.webkit.messageHandlers.veltrow;
  const post = window.__originalPost ?? handler.postMessage;
  window.__originalPost = post;
  handler.postMessage = function (message) {
    const at = now();
    const reply = post.call(this, message);
    const part = message && message.part !== undefined;
    note(at, now() - at, part ? 'post part' : 'post ' + String(message && message.command));
    if (message && message.last && message.command === 'save_data') {
      reply.then(() => { probe.end = now(); note(probe.end, 0, 'answer'); },
        (error) => { probe.end = now(); probe.failed = String(error); });
    }
    return reply;
  };
  const capture = (event) => { probe.clickAt = now(); };
  // After the click's dispatch, the next frame's animation callbacks mark where the page's
  // style, layout and paint of the change begin.
  const bubble = (event) => {
    note(probe.clickAt, now() - probe.clickAt, event.type + ' dispatch');
    if (event.type === 'click') requestAnimationFrame(() => note(now(), 0, 'frame'));
  };
  for (const type of ['pointerdown', 'pointerup', 'click']) {
    window.addEventListener(type, capture, true);
    window.addEventListener(type, bubble, false);
  }
  probe.removeListeners = () => {
    for (const type of ['pointerdown', 'pointerup', 'click']) {
      window.removeEventListener(type, capture, true);
      window.removeEventListener(type, bubble, false);
    }
  };
  // The first change after the click asks for style and layout at once, so that their cost shows
  // on its own; they would otherwise run a little later, in the frame, before its paint.
  probe.observer = new MutationObserver((records) => {
    note(now(), 0, 'dom changed (' + records.length + ')');
    if (probe.clickAt !== undefined && !probe.laidOut) {
      probe.laidOut = true;
      const at = now();
      document.body.getBoundingClientRect();
      note(at, now() - at, 'style and layout');
    }
  });
  probe.observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  return performance.timeOrigin;`;

// Stops the watch and gives its figures over the span from \`from\` to \`to\` (page times): the
// longest gap of the timer chain, the longest gaps with what was noted inside each, and when
// the store answered.
const readProbe = (from, to) => `
  const probe = window.__saveProbe;
  probe.running = false;
  probe.observer.disconnect();
  probe.removeListeners();
  JSON.stringify = window.__originalStringify;
  window.webkit.messageHandlers.veltrow.postMessage = window.__originalPost;
  const from = ${from}, to = ${to};
  const gaps = [];
  for (let i = 1; i < probe.ticks.length; i += 1) {
    const a = probe.ticks[i - 1], b = probe.ticks[i];
    if (b > from && a < to) gaps.push([a, b - a]);
  }
  // The save starts with its first serialisation; before it come the click's own event, render
  // and frame.
  const saveStart = probe.events.find(([, , kind]) => kind === 'stringify')?.[0] ?? null;
  const before = gaps.filter(([a]) => saveStart !== null && a < saveStart);
  const during = gaps.filter(([a, length]) => saveStart !== null && a + length > saveStart);
  const longestOf = (list) => list.reduce((m, [, length]) => Math.max(m, length), 0);
  gaps.sort((x, y) => y[1] - x[1]);
  const inside = ([at, length]) => probe.events
    .filter(([t, ms]) => t + ms >= at && t <= at + length)
    .map(([t, ms, kind]) => [t - from, ms, kind]);
  return {
    longest: gaps.length ? gaps[0][1] : 0,
    beforeSave: longestOf(before),
    inSave: longestOf(during),
    saveStart: saveStart === null ? null : saveStart - from,
    ticks: probe.ticks.length,
    end: probe.end,
    failed: probe.failed,
    gaps: gaps.slice(0, 3).map(([at, length]) => ({ at: at - from, length, inside: inside([at, length]) })),
  };`;

// Samples, every millisecond or so, how long each given thread has run on a CPU and waited for
// one (the kernel's schedstat), so that a gap can be split into the thread's own work, waiting
// for a CPU that other processes held, and neither (the thread was blocked or had nothing to do).
class ThreadSampler {
  constructor(threads) {
    this.threads = threads;
    this.samples = [];
  }

  read() {
    const at = performance.timeOrigin + performance.now();
    const values = this.threads.map((pid) => {
      const [run, wait] = readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8')
        .split(' ')
        .map(Number);
      return { run: run / 1e6, wait: wait / 1e6 };
    });
    this.samples.push({ at, values });
  }

  start() {
    this.read();
    this.timer = setInterval(() => this.read(), 1);
  }

  stop() {
    clearInterval(this.timer);
    this.read();
  }

  // A thread's run or wait time (ms) up to `at` (ms since the epoch), between the samples around it.
  valueAt(thread, key, at) {
    const { samples } = this;
    let i = 1;
    while (i < samples.length - 1 && samples[i].at < at) i += 1;
    const a = samples[i - 1];
    const b = samples[i];
    const share = b.at === a.at ? 1 : Math.min(1, Math.max(0, (at - a.at) / (b.at - a.at)));
    return a.values[thread][key] + share * (b.values[thread][key] - a.values[thread][key]);
  }

  // What a thread did between two moments (ms since the epoch): ran, and waited for a CPU.
  within(thread, from, to) {
    return {
      run: this.valueAt(thread, 'run', to) - this.valueAt(thread, 'run', from),
      wait: this.valueAt(thread, 'wait', to) - this.valueAt(thread, 'wait', from),
    };
  }

  // The `windowMs` in which a thread ran longest: its start (ms since the epoch) and run time.
  busiest(thread, windowMs) {
    let best = { at: this.samples[0].at, run: 0 };
    for (const sample of this.samples) {
      const { run } = this.within(thread, sample.at, sample.at + windowMs);
      if (run > best.run) best = { at: sample.at, run };
    }
    return best;
  }
}

// Stores a workspace of `count` tasks and reloads the page so that it shows it.
async function showWorkspace(app, count) {
  await app.saveMadeInPage(makeWorkspace, count);
  await app.reloadUntil(`() => document.querySelector('.task:not(.done) .check') !== null`);
}

// The engine's collections logged (JSC_logGC, set when tracing; both the page's process and the
// window's write to the app's standard error) in a stretch of that log: for each, the heap it
// ran on, its kind, its pause and its whole cycle, in milliseconds.
function collections(log) {
  const found = [];
  const pattern =
    /\[GC<(0x[0-9a-f]+)>: START .*?=> (\w+)Collection.*?p=([\d.]+)ms \(max [\d.]+\), cycle ([\d.]+)ms END\]/gs;
  for (const [, heap, kind, pause, cycle] of log.matchAll(pattern)) {
    found.push({ heap, kind, pause: Number(pause), cycle: Number(cycle) });
  }
  return found;
}

// One span of both watches: with a click on the first open task's check button, or at rest.
async function oneSpan(app, pid, input, { click, lengthMs, threads }) {
  const { session } = app;
  await session.waitFor(`() => !document.getAnimations().some((a) => a.playState === 'running')`);
  let target = null;
  if (click) {
    const window = await session.windowRect();
    const box = await session.execute(`
      const box = document.querySelector('.task:not(.done) .check').getBoundingClientRect();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };`);
    target = { x: window.x + box.x, y: window.y + box.y };
  }
  const armed = await session.execute(armProbe);
  // Let the chain run a moment before the span starts, then start the main loop's measure anew.
  await sleep(50);
  await stallSinceLastAsk(app, pid, stallPolling);
  const sampler = threads ? new ThreadSampler(threads) : null;
  sampler?.start();
  const logBefore = readFileSync(app.stderrFile, 'utf8').length;
  const from = await session.execute('return performance.now();');
  if (click) await input.click(target.x, target.y);
  await sleep(lengthMs);
  // A save that outlasts the span is watched to its answer; this asks the page, which the last
  // stretch of the measure then includes.
  if (click) {
    await session.waitFor(`() => window.__saveProbe.end !== null`, 60000);
    await sleep(100);
  }
  const main = await stallSinceLastAsk(app, pid, stallPolling);
  sampler?.stop();
  const gcs = sampler ? collections(readFileSync(app.stderrFile, 'utf8').slice(logBefore)) : [];
  const to = await session.execute('return performance.now();');
  const page = await session.execute(readProbe(from, to));
  if (page.failed) throw new Error(`the save failed: ${page.failed}`);
  if (click && page.end === null) throw new Error('the click started no save');
  // Page times as milliseconds since the epoch, where the sampler's are.
  const epoch = (fromSpanStart) => armed + from + fromSpanStart;
  const threadsIn = sampler && {
    gaps: page.gaps.map((gap) =>
      [0, 1].map((t) => sampler.within(t, epoch(gap.at), epoch(gap.at + gap.length))),
    ),
    busiest: [0, 1].map((t) => {
      const found = sampler.busiest(t, 20);
      return { at: found.at - epoch(0), run: found.run };
    }),
  };
  return {
    ...page,
    ...main,
    threadsIn,
    gcs,
    from,
    to,
    spanMs: to - from,
    answerMs: page.end && page.end - from,
  };
}

// The longest of back-to-back WebDriver round trips (a script that returns at once) over the
// span after a click on the first open task, or at rest. Each one needs both the main loop and
// the page's thread, so it shows whichever of them is held, as a person's input would meet it.
async function roundTrips(app, input, click) {
  const { session } = app;
  await session.waitFor(`() => !document.getAnimations().some((a) => a.playState === 'running')`);
  if (click) {
    const window = await session.windowRect();
    const box = await session.execute(`
      const box = document.querySelector('.task:not(.done) .check').getBoundingClientRect();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };`);
    await session.execute(`
      window.__benchAnswered = false;
      const handler = window.webkit.messageHandlers.veltrow;
      const post = handler.postMessage;
      handler.postMessage = function (message) {
        const reply = post.call(this, message);
        if (message && message.last && message.command === 'save_data') {
          handler.postMessage = post;
          reply.then(() => { window.__benchAnswered = true; }, () => { window.__benchAnswered = true; });
        }
        return reply;
      };
      return null;`);
    await input.click(window.x + box.x, window.y + box.y);
  }
  // A script needs the page; the window's position is answered by the window's process alone.
  const start = performance.now();
  const longest = { page: 0, window: 0 };
  while (performance.now() - start < spanMs) {
    let before = performance.now();
    await session.execute('return 1;');
    longest.page = Math.max(longest.page, performance.now() - before);
    before = performance.now();
    await session.windowRect();
    longest.window = Math.max(longest.window, performance.now() - before);
  }
  if (click) await session.waitFor(`() => window.__benchAnswered`, 60000);
  return longest;
}

function trace(label, figures) {
  console.log(
    `  ${label}: span ${figures.spanMs.toFixed(0)} ms, ${figures.ticks} timer runs, ` +
      `answer at ${figures.answerMs === null ? '-' : figures.answerMs.toFixed(0)} ms; ` +
      `main loop: longest stall ${figures.stall.toFixed(1)} ms, busiest ${figures.busy.toFixed(1)} ms`,
  );
  const share = ({ run, wait }) => `ran ${run.toFixed(1)}, waited for a CPU ${wait.toFixed(1)}`;
  if (figures.threadsIn) {
    const [page, main] = figures.threadsIn.busiest;
    console.log(
      `    busiest 20 ms: page's thread ran ${page.run.toFixed(1)} ms from ${page.at.toFixed(0)} ms, ` +
        `main thread ran ${main.run.toFixed(1)} ms from ${main.at.toFixed(0)} ms`,
    );
  }
  if (figures.gcs.length > 0) {
    console.log(
      `    collections: ${figures.gcs.map((gc) => `${gc.kind} on ${gc.heap.slice(-6)} pause ${gc.pause.toFixed(1)} ms cycle ${gc.cycle.toFixed(1)} ms`).join('; ')}`,
    );
  }
  for (const [index, gap] of figures.gaps.entries()) {
    const inside = gap.inside
      .map(
        ([at, ms, kind]) =>
          `${kind} @${at.toFixed(1)}${ms >= 0.05 ? ` (${ms.toFixed(1)} ms)` : ''}`,
      )
      .join(', ');
    console.log(
      `    gap ${gap.length.toFixed(1)} ms at ${gap.at.toFixed(1)} ms: ${inside || 'nothing noted'}`,
    );
    if (figures.threadsIn) {
      const [page, main] = figures.threadsIn.gaps[index];
      console.log(`      page's thread ${share(page)} ms; main thread ${share(main)} ms`);
    }
  }
}

const text = (v) => v.toFixed(1).padStart(8);

async function sizeFigures(count, input) {
  const home = await PrivateHome.create();
  const env = {
    VELTROW_REPORT_STALLS: '1',
    ...(process.env.BENCH_TRACE ? { JSC_logGC: '1' } : {}),
  };
  const app = await RunningApp.start(home, { env });
  try {
    await app.waitForWorkspace();
    const pid = await app.pid();
    await showWorkspace(app, count);
    // The main threads of the window's process and of the page's (which shares the process id).
    const threads = process.env.BENCH_TRACE ? [(await app.pageProcesses())[0], pid] : undefined;
    await sleep(1000 + count * 0.05);
    const saves = [];
    const idles = [];
    for (let rep = 0; rep < reps; rep += 1) {
      const save = await oneSpan(app, pid, input, { click: true, lengthMs: spanMs, threads });
      saves.push(save);
      if (process.env.BENCH_TRACE) trace(`save ${rep + 1}`, save);
      await sleep(500);
      const idle = await oneSpan(app, pid, input, { click: false, lengthMs: save.spanMs, threads });
      idles.push(idle);
      if (process.env.BENCH_TRACE) trace(`idle ${rep + 1}`, idle);
      await sleep(300);
    }
    const trips = [];
    const tripsIdle = [];
    for (let rep = 0; rep < reps; rep += 1) {
      trips.push(await roundTrips(app, input, true));
      await sleep(500);
      tripsIdle.push(await roundTrips(app, input, false));
      await sleep(300);
    }
    const label = count.toLocaleString('en-US');
    const target = targets[count];
    const mark = target === undefined ? '' : `  (target <= ${target})`;
    // A figure of the saves beside the same figure at rest, against the target; a part of one
    // (`alone`) without them.
    const line = (name, key, alone = false) => {
      const values = saves.map((s) => s[key]);
      const beside = alone
        ? ''
        : `  idle ${text(median(idles.map((s) => s[key])))} ms  worst ${text(Math.max(...values))} ms${mark}`;
      console.log(`${`${name} (${label})`.padEnd(40)} ${text(median(values))} ms${beside}`);
    };
    console.log(`${label} tasks (median of ${reps} ticked rows)`);
    line("page's thread, longest gap", 'longest');
    line('  click to serialising', 'beforeSave', true);
    line('  serialising to answer', 'inSave', true);
    line('main loop, longest stall', 'stall');
    line('main loop, busiest between ticks', 'busy');
    for (const [name, key] of [
      ['WebDriver script round trip', 'page'],
      ['  window-only round trip', 'window'],
    ]) {
      const values = trips.map((t) => t[key]);
      console.log(
        `${`${name} (${label})`.padEnd(40)} ${text(median(values))} ms  idle ${text(median(tripsIdle.map((t) => t[key])))} ms  worst ${text(Math.max(...values))} ms`,
      );
    }
    console.log(
      `${`save, click to answer (${label})`.padEnd(40)} ${text(median(saves.map((s) => s.answerMs)))} ms`,
    );
  } finally {
    await app.quit().catch(() => {});
    await home.remove();
  }
}

console.log(`load average at start: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
console.log(
  'A row ticked with a mouse click: the longest gap of a chain of zero-delay timers on the ' +
    "page's thread, and the window's longest main-loop stall, from the click for " +
    `${spanMs / 1000} s (or to the store's answer); idle: the same watches, same span, at rest.`,
);
const input = await XInput.start();
try {
  for (const count of sizes) await sizeFigures(count, input);
} finally {
  await input.stop();
}
