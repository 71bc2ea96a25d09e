// Page benchmark: the built page in headless Chromium with 1,000, 10,000 and 50,000 tasks,
// beside a floor measured in the same run: a bare list of the same rows (one <li> per task,
// no framework, no style sheet) doing the same work.
//
// Figures, each a median over several page loads (interactions: several samples per load):
//   first paint   from the moment the workspace reaches the page to the first painted frame
//   filter        a status-filter change ("Active") to the next painted frame
//   keystroke     one search keystroke to the next painted frame
//   toggle        completing a task to the next painted frame
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from '../tests/support/chromium.mjs';
import { distDir, startStaticServer } from '../tests/support/static-server.mjs';

const sizes = (process.env.BENCH_SIZES ?? '1000,10000,50000').split(',').map(Number);
const repeats = Number(process.env.BENCH_REPEATS ?? 5);

function workspaceOf(count) {
  const projects = Array.from({ length: 8 }, (_, i) => ({
    id: `p${i}`,
    name: `Project ${i + 1}`,
    description: '',
    color: ['#ff6b4a', '#7c6df2', '#32a981', '#eda63f', '#3e8ed0', '#d85f87'][i % 6],
    createdAt: '2026-07-01T00:00:00.000Z',
  }));
  const words = [
    'review',
    'draft',
    'ship',
    'plan',
    'call',
    'fix',
    'write',
    'check',
    'update',
    'map',
  ];
  const tasks = Array.from({ length: count }, (_, i) => {
    const day = 1 + ((i * 7) % 28);
    return {
      id: `t${i}`,
      projectId: `p${i % 8}`,
      title: `${words[i % 10]} ${words[(i * 3) % 10]} item ${i}`,
      note: i % 3 === 0 ? `note for ${words[(i * 7) % 10]} ${i}` : '',
      dueDate: i % 5 === 0 ? '' : `2026-0${1 + (i % 9)}-${String(day).padStart(2, '0')}`,
      priority: ['low', 'medium', 'high'][i % 3],
      completed: i % 4 === 0,
      createdAt: '2026-07-01T00:00:00.000Z',
      completedAt: i % 4 === 0 ? '2026-07-02T00:00:00.000Z' : null,
    };
  });
  return { projects, tasks };
}

// In-page helpers shared by the app run and the floor run.
const pageHelpers = `
  window.__nextFrame = () => new Promise((resolve) =>
    requestAnimationFrame(() => setTimeout(resolve, 0)));
  window.__timeToFrame = async (action) => {
    const start = performance.now();
    action();
    await window.__nextFrame();
    return performance.now() - start;
  };
`;

const appShell = `
  ${pageHelpers}
  window.__veltrowNative = true;
  window.veltrowBridge = {
    async invoke(command) {
      if (command === 'load_data') {
        const data = await (await fetch('/__bench/workspace.json')).json();
        window.__loadedAt = performance.now();
        return data;
      }
      if (command === 'save_data') return null;
      throw 'Command ' + command + ' not found';
    },
  };
  new MutationObserver((_, observer) => {
    if (document.querySelector('.tasks .task')) {
      observer.disconnect();
      window.__nextFrame().then(() => { window.__paintedAt = performance.now(); });
    }
  }).observe(document, { childList: true, subtree: true });
`;

const floorPage = `<!doctype html><html><head><meta charset="UTF-8"><title>floor</title></head>
<body><input id="q"><button id="active">Active</button><ul id="list"></ul><script>
${pageHelpers}
let tasks = [];
let status = 'all';
let query = '';
const list = document.getElementById('list');
function render() {
  const q = query.trim().toLowerCase();
  const rows = tasks
    .filter((t) => (status === 'active' ? !t.completed : true))
    .filter((t) => q === '' || (t.title + ' ' + t.note).toLowerCase().includes(q));
  const fragment = document.createDocumentFragment();
  for (const t of rows) {
    const li = document.createElement('li');
    li.textContent = t.title;
    if (t.completed) li.className = 'done';
    fragment.append(li);
  }
  list.replaceChildren(fragment);
}
window.__floor = {
  filter: () => { status = 'active'; render(); },
  reset: () => { status = 'all'; query = ''; render(); },
  keystroke: () => { query = 'e'; render(); },
  toggle: () => { tasks[1] = { ...tasks[1], completed: !tasks[1].completed };
                  list.children[1].className = tasks[1].completed ? 'done' : ''; },
};
fetch('/__bench/workspace.json').then((r) => r.json()).then(async (data) => {
  window.__loadedAt = performance.now();
  tasks = data.tasks;
  render();
  await window.__nextFrame();
  window.__paintedAt = performance.now();
});
</script></body></html>`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const samplesPerLoad = 3;
const settleMs = 60;

/** Runs one measured interaction in the page, then undoes it outside the measurement. */
async function sample(page, measure, undo) {
  const taken = await page.evaluate(measure);
  await page.evaluate(undo);
  await page.waitForTimeout(settleMs);
  return taken;
}

const appInteractions = {
  filter: [
    () => {
      const active = [...document.querySelectorAll('.toolbar button')].find((b) =>
        b.textContent.startsWith('Active'),
      );
      return window.__timeToFrame(() => active.click());
    },
    async () => {
      [...document.querySelectorAll('.toolbar button')]
        .find((b) => b.textContent.startsWith('All'))
        .click();
      await window.__nextFrame();
    },
  ],
  keystroke: [
    () => {
      const input = document.querySelector('.search input');
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      return window.__timeToFrame(() => {
        setValue.call(input, 'e');
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    },
    async () => {
      const input = document.querySelector('.search input');
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      setValue.call(input, '');
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await window.__nextFrame();
    },
  ],
  toggle: [
    () => {
      const check = document.querySelector('.tasks .task .check');
      return window.__timeToFrame(() => check.click());
    },
    () => window.__nextFrame(),
  ],
};

const floorInteractions = {
  filter: [() => window.__timeToFrame(window.__floor.filter), () => window.__floor.reset()],
  keystroke: [() => window.__timeToFrame(window.__floor.keystroke), () => window.__floor.reset()],
  toggle: [() => window.__timeToFrame(window.__floor.toggle), () => window.__nextFrame()],
};

async function measure(context, json, open, interactions) {
  const result = { paint: [], filter: [], keystroke: [], toggle: [] };
  for (let run = 0; run < repeats; run += 1) {
    const page = await context.newPage();
    await page.route('**/__bench/workspace.json', (route) =>
      route.fulfill({ contentType: 'application/json', body: json }),
    );
    await open(page);
    await page.waitForFunction(() => window.__paintedAt !== undefined, null, { timeout: 120000 });
    result.paint.push(await page.evaluate(() => window.__paintedAt - window.__loadedAt));
    await page.waitForTimeout(settleMs);
    for (let i = 0; i < samplesPerLoad; i += 1) {
      for (const [figure, [run, undo]] of Object.entries(interactions)) {
        result[figure].push(await sample(page, run, undo));
      }
    }
    await page.close();
  }
  return result;
}

const openApp = (url) => async (page) => {
  await page.addInitScript(appShell);
  await page.goto(url);
};

const openFloor = (url) => async (page) => {
  await page.route('**/__bench/floor.html', (route) =>
    route.fulfill({ contentType: 'text/html', body: floorPage }),
  );
  await page.goto(`${url}__bench/floor.html`);
};

if (!existsSync(join(distDir, 'index.html'))) {
  console.error(`The built page is missing in ${distDir}: run "npm run build" first`);
  process.exit(1);
}

const server = await startStaticServer();
const browser = await launchChromium();
try {
  console.log(
    `Page benchmark, headless Chromium: first paint median of ${repeats} loads, ` +
      `interactions median of ${repeats * samplesPerLoad} samples (ms; ratio = page / floor)`,
  );
  console.log(
    `machine load average: ${loadavg()
      .map((l) => l.toFixed(2))
      .join(' ')}`,
  );
  console.log('tasks   figure       page     floor   ratio');
  for (const size of sizes) {
    const json = JSON.stringify(workspaceOf(size));
    const app = await measure(browser.context, json, openApp(server.url), appInteractions);
    const floor = await measure(browser.context, json, openFloor(server.url), floorInteractions);
    for (const figure of ['paint', 'filter', 'keystroke', 'toggle']) {
      const a = median(app[figure]);
      const f = median(floor[figure]);
      const label = {
        paint: 'first paint',
        filter: 'filter',
        keystroke: 'keystroke',
        toggle: 'toggle',
      }[figure];
      console.log(
        `${String(size).padStart(6)}  ${label.padEnd(11)} ${a.toFixed(1).padStart(7)} ${f.toFixed(1).padStart(9)} ${(a / f).toFixed(2).padStart(7)}`,
      );
    }
  }
} finally {
  await browser.close();
  await server.close();
}
