// Interaction figures in the real app: from a real input event (a WebDriver click or key press)
// to the first animation frame after the page's DOM changed, at 1,000, 10,000 and 50,000 tasks,
// beside a floor: the same app binary, web view and driver showing a bare page of the same number
// of plain rows, where a click (or a key press in a field) toggles a class on one row. Ours and the
// floor run interleaved, one repetition each in turn; each figure is the median. Beside each
// interaction figure, the median time from the input to the DOM change: the page's own work, before
// the wait for the web view's next frame.
//
// Reload: from location.reload() to the first frame with the workspace's rows on screen, beside
// the same reload of a second app instance whose store holds only the first-start workspace.
//
// BENCH_SIZES=1000,10000 runs a subset; BENCH_REPS sets the repetitions (5).
import { execFileSync } from 'node:child_process';
import { makeWorkspace } from './workspace.mjs';
import { PrivateHome, RunningApp } from '../lib/app.mjs';
import { median, sizesFrom, sleep } from './measure.mjs';

const sizes = sizesFrom(process.env.BENCH_SIZES ?? '1000,10000,50000');
const reps = Number(process.env.BENCH_REPS ?? 5);
const reloadReps = Number(process.env.BENCH_RELOAD_REPS ?? 3);

// The driver's key code for Backspace.
const backspace = '\uE003';

// Arms the probe for the next input: a capture listener stamps the first event of the given
// types, a mutation observer notes the first DOM change after it, and an animation frame
// callback requested from there stamps the first frame after the change. Frame callbacks run
// before that frame's style, layout and paint; a task posted from the callback runs once they are
// done, so it stamps the change drawn.
const armProbe = `
  const types = arguments[0];
  const probe = { start: null, startNow: null, changed: null, frame: null, painted: null };
  window.__probe = probe;
  const stamp = (event) => {
    if (probe.start !== null) return;
    probe.startNow = performance.now();
    // The event's own time stamp counts any wait before it was handled; it is used when it is
    // on the same clock as performance.now().
    const t = event.timeStamp;
    probe.start = t > 0 && t <= probe.startNow && probe.startNow - t < 1000 ? t : probe.startNow;
  };
  for (const type of types) window.addEventListener(type, stamp, { capture: true });
  const observer = new MutationObserver(() => {
    if (probe.start === null || probe.changed !== null) return;
    probe.changed = performance.now();
    observer.disconnect();
    for (const type of types) window.removeEventListener(type, stamp, { capture: true });
    requestAnimationFrame(() => {
      probe.frame = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        probe.painted = performance.now();
      };
      channel.port2.postMessage(null);
    });
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  return null;`;

async function probeResult(session) {
  const probe = await session.waitFor(
    `() => window.__probe && window.__probe.painted !== null && window.__probe`,
    30000,
  );
  if (process.env.BENCH_TRACE) {
    const at = (t) => (t - probe.start).toFixed(0);
    console.log(
      `  handler ${at(probe.startNow)} changed ${at(probe.changed)} frame ${at(probe.frame)} painted ${at(probe.painted)}`,
    );
  }
  return {
    frame: probe.frame - probe.start,
    changed: probe.changed - probe.start,
    painted: probe.painted - probe.start,
  };
}

// Replaces the running app's document with the floor: a field and `count` plain rows, each with
// a button; a click toggles a class on its row, a key press in the field toggles one on row 0.
const buildFloor = `
  const count = arguments[0];
  const root = document.documentElement;
  while (root.firstChild) root.removeChild(root.firstChild);
  const head = document.createElement('head');
  const body = document.createElement('body');
  root.append(head, body);
  const field = document.createElement('input');
  field.type = 'text';
  field.id = 'floor-field';
  body.append(field);
  const list = document.createElement('div');
  const fragment = document.createDocumentFragment();
  for (let i = 0; i < count; i += 1) {
    const row = document.createElement('div');
    row.className = 'row';
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Toggle';
    button.addEventListener('click', () => row.classList.toggle('done'));
    const title = document.createElement('b');
    title.textContent = 'Follow up on item ' + i + ' with the team';
    row.append(button, title);
    fragment.append(row);
  }
  list.append(fragment);
  body.append(list);
  field.addEventListener('input', () => list.firstChild.classList.toggle('done'));
  return null;`;

async function stored(app, count) {
  const loaded = await app.invoke('load_data', {});
  if (loaded.rejected) throw new Error(loaded.rejected);
  await app.saveMadeInPage(makeWorkspace, count);
}

// Reloads the page and gives the time from the reload to the first frame with task rows on
// screen, on the wall clock that both documents share.
async function reloadToRows(session) {
  const before = await session.execute(`
    const at = performance.timeOrigin + performance.now();
    window.__reloading = true;
    setTimeout(() => location.reload(), 0);
    return at;`);
  // The new document's rows come after the store's answer, well after its load event; the
  // observer is set up as soon as the driver can run a script there.
  await pollPage(
    session,
    `() => window.__reloading === undefined && document.readyState === 'complete'`,
  );
  const shown = await session.run(`() => new Promise((resolve) => {
    const frameTime = () => requestAnimationFrame(() => resolve({ at: performance.timeOrigin + performance.now(), late: false }));
    if (document.querySelector('.task')) {
      resolve({ at: performance.timeOrigin + performance.now(), late: true });
      return;
    }
    const observer = new MutationObserver(() => {
      if (!document.querySelector('.task')) return;
      observer.disconnect();
      frameTime();
    });
    observer.observe(document, { subtree: true, childList: true });
  })`);
  if (shown.rejected) throw new Error(shown.rejected);
  return { ms: shown.value.at - before, late: shown.value.late };
}

// Waits until `predicate` holds in the page; while the page is between two documents the driver
// may answer that there is no frame, which counts as not yet.
async function pollPage(session, predicate, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await session.execute(`return (${predicate})();`).catch(() => false);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicate}`);
    await sleep(10);
  }
}

// One measured input: `act` performs it through the driver.
async function measure(session, types, act) {
  // An animation still running from the step before would hold up the frame measured here.
  await session.waitFor(`() => !document.getAnimations().some((a) => a.playState === 'running')`);
  await session.execute(armProbe, types);
  await act();
  return probeResult(session);
}

function line(label, ours, floor, target, changed, painted) {
  const text = (v) => v.toFixed(1).padStart(8);
  const change =
    changed === undefined
      ? ''
      : `  (DOM changed ${text(changed)} ms; drawn ${text(painted.ours)} ms, floor ${text(painted.floor)} ms)`;
  console.log(
    `${label.padEnd(30)} ours ${text(ours)} ms  floor ${text(floor)} ms  ratio ${(ours / floor).toFixed(2).padStart(6)}  ${target === undefined ? '' : `target <= ${target} ms`}${change}`,
  );
}

// The frame figure of each interaction beside the median times to its DOM change and to the end
// of drawing that frame.
function interactionLine(label, figure, target) {
  line(
    label,
    median(figure.ours.map((m) => m.frame)),
    median(figure.floor.map((m) => m.frame)),
    target,
    median(figure.ours.map((m) => m.changed)),
    {
      ours: median(figure.ours.map((m) => m.painted)),
      floor: median(figure.floor.map((m) => m.painted)),
    },
  );
}

async function appWorkspace(count) {
  const home = await PrivateHome.create();
  const app = await RunningApp.start(home);
  await app.waitForWorkspace();
  await stored(app, count);
  await reloadToRows(app.session);
  return { home, app };
}

async function sizeFigures(count) {
  const interactionTarget = count >= 50000 ? 50 : count >= 10000 ? 33 : undefined;
  const reloadTarget = count >= 50000 ? 1500 : count >= 10000 ? 1000 : undefined;
  const settleMs = 800 + count * 0.03;
  const ours = await appWorkspace(count);
  const floorHome = await PrivateHome.create();
  const floorApp = await RunningApp.start(floorHome);
  try {
    await floorApp.waitForWorkspace();
    const s = ours.app.session;
    const f = floorApp.session;
    const figures = {
      toggle: { ours: [], floor: [] },
      search: { ours: [], floor: [] },
      filter: { ours: [], floor: [] },
      project: { ours: [], floor: [] },
      dialog: { ours: [], floor: [] },
      reload: { ours: [], floor: [] },
    };
    await sleep(settleMs);
    // Reloads first, interleaved, while the floor instance still shows the app.
    let late = 0;
    for (let rep = 0; rep < reloadReps; rep += 1) {
      const a = await reloadToRows(s);
      figures.reload.ours.push(a.ms);
      late += a.late ? 1 : 0;
      await sleep(settleMs);
      const b = await reloadToRows(f);
      figures.reload.floor.push(b.ms);
      await sleep(300);
    }

    await floorApp.session.execute(buildFloor, count);
    await sleep(settleMs);
    const floorClick = async (rep) => {
      const buttons = await f.findAll('.row button');
      return measure(f, ['click'], () => f.click(buttons[rep % 8]));
    };
    const floorKey = async () => {
      const field = await f.find('#floor-field');
      return measure(f, ['keydown'], () => f.type(field, '7'));
    };
    const searchField = await s.find('input[aria-label="Search tasks"]');

    for (let rep = 0; rep < reps; rep += 1) {
      // Toggle: complete the first open row of the list.
      const check = await s.find('.task .check[aria-label="Complete task"]');
      figures.toggle.ours.push(await measure(s, ['click'], () => s.click(check)));
      await sleep(settleMs);
      figures.toggle.floor.push(await floorClick(rep));
      await sleep(100);

      // One keystroke in the search field, then the field is emptied again unmeasured, as a
      // person does it: the driver's own clear would leave the page searching for "7".
      figures.search.ours.push(await measure(s, ['keydown'], () => s.type(searchField, '7')));
      await sleep(settleMs / 2);
      await s.replaceText(searchField, backspace);
      await sleep(settleMs / 2);
      figures.search.floor.push(await floorKey());
      await sleep(100);

      // The status filter: "Active", then back to "All" unmeasured.
      const active = await s.findXPath(
        `//div[@aria-label='Filter by status']/button[normalize-space(.)='Active']`,
      );
      figures.filter.ours.push(await measure(s, ['click'], () => s.click(active)));
      await sleep(settleMs / 2);
      await s.click(
        await s.findXPath(
          `//div[@aria-label='Filter by status']/button[starts-with(normalize-space(.), 'All')]`,
        ),
      );
      await sleep(settleMs / 2);
      figures.filter.floor.push(await floorClick(rep + 1));
      await sleep(100);

      // Another project in the sidebar, then back to all tasks unmeasured.
      const project = await s.find(`.projects .project:nth-child(${1 + (rep % 24)})`);
      figures.project.ours.push(await measure(s, ['click'], () => s.click(project)));
      await sleep(settleMs / 2);
      await s.click(await s.find('nav[aria-label="Views"] button:first-child'));
      await sleep(settleMs / 2);
      figures.project.floor.push(await floorClick(rep + 2));
      await sleep(100);

      // The task dialog from a row's title, closed again unmeasured.
      const body = await s.find('.task .task-body');
      figures.dialog.ours.push(await measure(s, ['click'], () => s.click(body)));
      await s.waitFor(`() => document.querySelector('.modal') !== null`);
      await s.click(await s.find('.modal button[aria-label="Close"]'));
      await s.waitFor(`() => document.querySelector('.modal') === null`);
      await sleep(300);
      figures.dialog.floor.push(await floorClick(rep + 3));
      await sleep(100);
    }

    const label = count.toLocaleString('en-US');
    console.log(`${label} tasks (median of ${reps}; reload median of ${reloadReps})`);
    interactionLine(`toggle (${label})`, figures.toggle, interactionTarget);
    interactionLine(`search keystroke (${label})`, figures.search, interactionTarget);
    interactionLine(`status filter (${label})`, figures.filter, interactionTarget);
    interactionLine(`project view (${label})`, figures.project, interactionTarget);
    interactionLine(`open task dialog (${label})`, figures.dialog, interactionTarget);
    line(
      `reload to rows (${label})`,
      median(figures.reload.ours),
      median(figures.reload.floor),
      reloadTarget,
    );
    if (late > 0)
      console.log(
        `  (${late} reload(s) had rows before the observer ran; timed at the script instead)`,
      );
    if (process.env.BENCH_RAW) console.log(JSON.stringify(figures));
  } finally {
    await ours.app.quit().catch(() => {});
    await floorApp.quit().catch(() => {});
    await ours.home.remove();
    await floorHome.remove();
  }
}

console.log(`load average at start: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
console.log(
  'Time from the input event to the first animation frame after the DOM changed (the frame that ' +
    'shows the change begins); floor: bare page of the same number of rows in the same web view, ' +
    'a click or key press toggling a class on one row; reload floor: the same app with the ' +
    'first-start workspace. "DOM changed": from the input to the DOM change, the page\'s own work; ' +
    '"drawn": from the input to the end of that frame\'s style, layout and paint.',
);
for (const count of sizes) await sizeFigures(count);
