// How long one save holds the page's thread, in the real app, at 10,000 and 50,000 tasks. A task
// is completed with a click, which saves the whole workspace through the page's save chain; while
// that runs, a 4 ms interval timer in the page notes when it gets to run. The figure is the
// longest time the timer was kept waiting from the moment the save's serialisation began until
// the store's answer arrived. The change's own render comes before that moment and is not
// counted, and animations are switched off, so that frames are drawn only for changes. Beside it:
// the same probe in the same page while nothing happens (the floor), the save's time from its
// first serialisation to the store's answer, and from the click to it.
//
// With BENCH_TRACE set, each save also gives where its time went on the page's thread:
// serialisation (the page's JSON.stringify calls) and each message posted to the shell.
//
// BENCH_SIZES=10000 runs a subset; BENCH_REPS sets the saves per size (5).
import { execFileSync } from 'node:child_process';
import { makeWorkspace } from './workspace.mjs';
import { PrivateHome, RunningApp } from '../lib/app.mjs';

const sizes = (process.env.BENCH_SIZES ?? '10000,50000')
  .split(',')
  .map((text) => Number(text.trim()))
  .filter((n) => Number.isInteger(n) && n > 0);
const reps = Number(process.env.BENCH_REPS ?? 5);
const tickMs = 4;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the probe: interval ticks, the page's JSON.stringify calls that serialise the workspace
// (the first marks the save's start), and the messages posted to the shell, each with how long
// it held the thread; the save_data command's answer marks the end.
const armProbe = `
  const probe = { ticks: [], stringify: [], posts: [], start: null, end: null, failed: null };
  window.__saveProbe = probe;
  const now = () => performance.now();
  probe.timer = setInterval(() => probe.ticks.push(now()), ${tickMs});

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
    if (probe.start === null) probe.start = at;
    const text = original.call(this, value, ...rest);
    probe.stringify.push([at, now() - at]);
    return text;
  };
  const handler = window.webkit.messageHandlers.veltrow;
  const post = window.__originalPost ?? handler.postMessage;
  window.__originalPost = post;
  handler.postMessage = function (message) {
    const at = now();
    const reply = post.call(this, message);
    probe.posts.push([at, now() - at, message && message.part !== undefined ? 'part' : String(message && message.command)]);
    if (message && message.command === 'save_data') {
      reply.then(() => { probe.end = now(); }, (error) => { probe.end = now(); probe.failed = String(error); });
    }
    return reply;
  };
  return null;`;

// Stops the probe and gives its figures: the longest wait of the timer within the save, and
// when each part of the save happened.
const readProbe = `
  const probe = window.__saveProbe;
  clearInterval(probe.timer);
  JSON.stringify = window.__originalStringify;
  window.webkit.messageHandlers.veltrow.postMessage = window.__originalPost;
  const { ticks, start, end } = probe;
  let held = 0;
  let longest = 0;
  const waits = [];
  for (let i = 1; i < ticks.length; i += 1) {
    const a = ticks[i - 1], b = ticks[i];
    longest = Math.max(longest, b - a);
    if (start !== null && b > start && a < end) {
      const wait = b - Math.max(a, start);
      held = Math.max(held, wait);
      waits.push([Math.max(a, start) - start, wait]);
    }
  }
  waits.sort((x, y) => y[1] - x[1]);
  const inSave = ([at]) => start !== null && at >= start && at <= end;
  return {
    held, longest, start, end, failed: probe.failed, waits: waits.slice(0, 4),
    stringifyMs: probe.stringify.filter(inSave).reduce((sum, [, ms]) => sum + ms, 0),
    stringifyCalls: probe.stringify.filter(inSave).length,
    posts: probe.posts.filter(inSave).map(([at, ms, kind]) => [at - start, ms, kind]),
  };`;

// Stores a workspace of `count` tasks and reloads the page so that it shows it.
async function showWorkspace(app, count) {
  await app.saveMadeInPage(makeWorkspace, count);
  await app.reloadUntil(`() => document.querySelector('.task') !== null`);
  // Without animations (the "Done" pop after a completion), frames are drawn only for changes,
  // and the timer's waits are the save's own.
  await app.session.execute(`
    const style = document.createElement('style');
    style.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
    document.head.append(style);
    return null;`);
}

// The longest gap of the same probe over `ms` of an idle page.
async function idleFloor(session, ms) {
  const outcome = await session.run(
    `(ms) => new Promise((resolve) => {
      const ticks = [];
      const timer = setInterval(() => ticks.push(performance.now()), ${tickMs});
      setTimeout(() => {
        clearInterval(timer);
        let longest = 0;
        for (let i = 1; i < ticks.length; i += 1) longest = Math.max(longest, ticks[i] - ticks[i - 1]);
        resolve(longest);
      }, ms);
    })`,
    ms,
  );
  if (outcome.rejected) throw new Error(outcome.rejected);
  return outcome.value;
}

async function oneSave(session) {
  await session.waitFor(`() => !document.getAnimations().some((a) => a.playState === 'running')`);
  const check = await session.find('.task .check');
  await session.execute(armProbe);
  const clickedAt = await session.execute('return performance.now();');
  await session.click(check);
  await session.waitFor(`() => window.__saveProbe.end !== null`, 60000);
  // A few more ticks after the answer, so the last wait is closed.
  await sleep(50);
  const figures = await session.execute(readProbe);
  if (figures.failed) throw new Error(`the save failed: ${figures.failed}`);
  if (figures.start === null) throw new Error('no serialisation of the workspace was seen');
  return { ...figures, total: figures.end - figures.start, fromClick: figures.end - clickedAt };
}

function trace(label, figures) {
  const parts = figures.posts.filter(([, , kind]) => kind === 'part');
  const command = figures.posts.find(([, , kind]) => kind !== 'part');
  const slowest = Math.max(0, ...figures.posts.map(([, ms]) => ms));
  console.log(
    `  ${label}: serialisation ${figures.stringifyMs.toFixed(1)} ms in ${figures.stringifyCalls} call(s); ` +
      `${parts.length} part(s) posted in ${parts.reduce((s, [, ms]) => s + ms, 0).toFixed(1)} ms ` +
      `(slowest post ${slowest.toFixed(1)} ms), command posted at ${command ? command[0].toFixed(1) : '?'} ms; ` +
      `answer at ${figures.total.toFixed(1)} ms; longest waits ` +
      figures.waits.map(([at, ms]) => `${ms.toFixed(0)} ms at ${at.toFixed(0)}`).join(', '),
  );
}

const text = (v) => v.toFixed(1).padStart(8);

async function sizeFigures(count) {
  const home = await PrivateHome.create();
  const app = await RunningApp.start(home);
  try {
    await app.waitForWorkspace();
    await showWorkspace(app, count);
    await sleep(1000 + count * 0.05);
    const saves = [];
    const floors = [];
    for (let rep = 0; rep < reps; rep += 1) {
      const save = await oneSave(app.session);
      saves.push(save);
      if (process.env.BENCH_TRACE) trace(`save ${rep + 1}`, save);
      await sleep(500);
      floors.push(await idleFloor(app.session, Math.max(200, save.fromClick)));
      await sleep(200);
    }
    const label = count.toLocaleString('en-US');
    const held = median(saves.map((s) => s.held));
    const floor = median(floors);
    console.log(`${label} tasks (median of ${reps} saves)`);
    console.log(
      `${`longest hold in a save (${label})`.padEnd(36)} ${text(held)} ms  floor ${text(floor)} ms  ratio ${(held / floor).toFixed(2).padStart(6)}  worst ${text(Math.max(...saves.map((s) => s.held)))} ms`,
    );
    console.log(
      `${`save, serialising to answer (${label})`.padEnd(36)} ${text(median(saves.map((s) => s.total)))} ms`,
    );
    console.log(
      `${`save, click to answer (${label})`.padEnd(36)} ${text(median(saves.map((s) => s.fromClick)))} ms`,
    );
  } finally {
    await app.quit().catch(() => {});
    await home.remove();
  }
}

console.log(`load average at start: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
console.log(
  `Longest time a ${tickMs} ms interval timer in the page waited during one save (from the start ` +
    "of its serialisation to the store's answer), the save started by completing a task; floor: " +
    'the same timer in the same page at rest.',
);
for (const count of sizes) await sizeFigures(count);
