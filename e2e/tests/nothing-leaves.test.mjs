// Nothing leaves the machine: whatever a file or another program put into the workspace, the
// window never reaches the network, and nothing of the input becomes an element or a style of the
// page. A server on the loopback address counts every request that would break that promise.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import http from 'node:http';
import { join } from 'node:path';
import { PrivateHome, RunningApp, repoRoot } from '../lib/app.mjs';
import { sqliteShell, veltrow, workspaceFile } from '../lib/command-line.mjs';

const probeBinary = join(repoRoot, 'build', 'shell', 'veltrow_page_loads_probe');
const snapshotFile = (home) => join(home.cacheHome, 'com.marbeck.veltrow', 'start-snapshot');
const palette = ['#ff6b4a', '#7c6df2', '#32a981', '#eda63f', '#3e8ed0', '#d85f87'];

// Counts what reaches it: plain requests and WebSocket upgrades, by path.
class CountingServer {
  static async start() {
    const counting = new CountingServer();
    counting.server = http.createServer((request, response) => {
      counting.requests.push(request.url);
      response.end('x');
    });
    counting.server.on('upgrade', (request, socket) => {
      counting.requests.push(request.url);
      socket.destroy();
    });
    await new Promise((resolve) => counting.server.listen(0, '127.0.0.1', resolve));
    counting.base = `http://127.0.0.1:${counting.server.address().port}`;
    return counting;
  }

  requests = [];

  stop() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(resolve));
  }
}

// Every way a colour could try to be more than a colour, each given to one project.
const craftedColors = (base) => [
  `url(${base}/color-url.png)`,
  `#ff6b4a; background-image: url(${base}/color-declaration.png); position: fixed; inset: 0`,
  `expression(fetch('${base}/color-expression'))`,
  `var(--none, url(${base}/color-var.png))`,
  `#ff6b4a</style><img src="${base}/color-style-end.png">`,
  `image-set("${base}/color-image-set.png" 1x)`,
];

// Markup, scripts and links in every text a person can type.
const craftedText = (base, where) =>
  `${where} <img src="${base}/${where}.png" onerror="fetch('${base}/${where}-onerror')">` +
  `<a href="javascript:fetch('${base}/${where}-js')">link</a> ${base}/${where}-link ` +
  `<style>*{background:url(${base}/${where}-style.png)}</style><script>fetch('${base}/${where}-script')</script>`;

function craftedWorkspace(base) {
  const colors = craftedColors(base);
  return {
    projects: colors.map((color, p) => ({
      id: `p${p}`,
      name: craftedText(base, `project${p}`),
      description: craftedText(base, `description${p}`),
      color,
      createdAt: '2026-01-01T00:00:00.000Z',
    })),
    tasks: colors.map((_, t) => ({
      id: `t${t}`,
      projectId: `p${t}`,
      title: craftedText(base, `title${t}`),
      note: craftedText(base, `note${t}`),
      dueDate: '',
      priority: 'high',
      completed: false,
      createdAt: '2026-01-01T00:00:00.000Z',
      completedAt: null,
    })),
  };
}

// The same tasks as an iCalendar file, each in a project of its own with a crafted colour.
function craftedCalendar(base) {
  const escape = (text) => text.replace(/[\\;,]/g, (c) => `\\${c}`);
  const todos = craftedColors(base).map(
    (color, t) =>
      `BEGIN:VTODO\r\nUID:crafted-${t}@example.com\r\nDTSTAMP:20260101T000000Z\r\n` +
      `SUMMARY:${escape(craftedText(base, `title${t}`))}\r\n` +
      `DESCRIPTION:${escape(craftedText(base, `note${t}`))}\r\n` +
      `X-VELTROW-PROJECT-NAME:${escape(craftedText(base, `project${t}`))}\r\n` +
      `X-VELTROW-PROJECT-COLOR:${escape(color)}\r\nEND:VTODO\r\n`,
  );
  return `BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Crafted//EN\r\n${todos.join('')}END:VCALENDAR\r\n`;
}

// What the page holds that it should not: elements the input could have made, style attributes
// that are more than a colour or a length, and colour squares that are not a plain colour. Runs
// in the page.
const leaksInPage = `return (() => {
  const found = [];
  for (const element of document.querySelectorAll('img, iframe, object, embed, video, audio, a, form, base')) {
    found.push(element.outerHTML.slice(0, 120));
  }
  for (const element of document.querySelectorAll('link')) {
    if (!element.href.startsWith('veltrow://localhost/')) found.push(element.outerHTML);
  }
  for (const element of document.querySelectorAll('[style]')) {
    const style = element.getAttribute('style');
    if (/url|image|position|expression|var\\(|inset|import/i.test(style)) found.push(style);
  }
  for (const element of document.querySelectorAll('*')) {
    for (const name of element.getAttributeNames()) {
      if (name.startsWith('on')) found.push(name);
    }
  }
  const squares = document.querySelectorAll('.project > span, .task-body em > i, .eyebrow > i');
  for (const square of squares) {
    if (!/^rgb\\(\\d+, \\d+, \\d+\\)$/.test(getComputedStyle(square).backgroundColor)) {
      found.push('square ' + getComputedStyle(square).background);
    }
  }
  const full = [...document.querySelectorAll('body *')].filter((element) => {
    const box = element.getBoundingClientRect();
    return getComputedStyle(element).position === 'fixed' && box.width >= innerWidth && box.height >= innerHeight
      && !element.closest('.app-shell');
  });
  for (const element of full) found.push('overlay ' + element.outerHTML.slice(0, 80));
  return found;
})();`;

const rowTitles = `return [...document.querySelectorAll('.task .task-body b')].map((b) => b.textContent);`;
const startKind = `return document.documentElement.dataset.start ?? null;`;

// Starts the app, checks that the crafted workspace shows as text and that nothing reached the
// server, and closes it.
async function startAndCheck(home, server, expectedStart) {
  const app = await RunningApp.start(home);
  let status;
  try {
    await app.waitForWorkspace();
    assert.equal(await app.session.execute(startKind), expectedStart);
    // Every row shows its title as the text it is.
    const titles = await app.session.execute(rowTitles);
    assert.equal(titles.length, 6);
    for (const title of titles) assert.match(title, /^title\d <img src=/);
    // Time for whatever the page would load to be asked for.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.deepEqual(await app.session.execute(leaksInPage), []);
    const squares = await app.session.execute(
      `return [...document.querySelectorAll('.project > span')].map((s) => s.style.backgroundColor);`,
    );
    assert.equal(squares.length, 6);
  } finally {
    status = await app.quit();
  }
  assert.deepEqual(server.requests, []);
  const stderr = await readFile(app.stderrFile, 'utf8');
  assert.doesNotMatch(stderr, /security policy/, 'nothing the app ships was refused');
  assert.equal(status, 0, stderr);
}

describe('a crafted workspace never makes the page reach the network', () => {
  let server;
  before(async () => {
    server = await CountingServer.start();
  });
  after(async () => {
    await server?.stop();
  });

  const doors = [
    [
      'brought in with --import',
      async (home) => {
        const file = join(home.root, 'crafted.json');
        await writeFile(file, JSON.stringify(craftedWorkspace(server.base)));
        return veltrow(home, ['--import', file]);
      },
    ],
    [
      'added from an iCalendar file with --add',
      async (home) => {
        const file = join(home.root, 'crafted.ics');
        await writeFile(file, craftedCalendar(server.base));
        const empty = join(home.root, 'empty.json');
        await writeFile(empty, JSON.stringify({ projects: [], tasks: [] }));
        const emptied = await veltrow(home, ['--import', empty]);
        assert.equal(emptied.status, 0, emptied.stderr);
        return veltrow(home, ['--add', file]);
      },
    ],
    [
      'written into the store with the sqlite3 shell',
      async (home) => {
        const plain = craftedWorkspace(server.base);
        for (const project of plain.projects) project.color = palette[0];
        const file = join(home.root, 'plain.json');
        await writeFile(file, JSON.stringify(plain));
        const imported = await veltrow(home, ['--import', file]);
        assert.equal(imported.status, 0, imported.stderr);
        const quote = (text) => `'${text.replaceAll("'", "''")}'`;
        const updates = craftedColors(server.base)
          .map((color, p) => `UPDATE projects SET color = ${quote(color)} WHERE id = 'p${p}';`)
          .join('\n');
        await sqliteShell(home.database, updates);
        return { status: 0, stderr: '' };
      },
    ],
  ];

  for (const [door, bringIn] of doors) {
    test(`${door}: on a start and on a start from its snapshot`, async () => {
      const home = await PrivateHome.create();
      try {
        server.requests = [];
        const brought = await bringIn(home);
        assert.equal(brought.status, 0, brought.stderr);
        await startAndCheck(home, server, null);
        assert.ok(existsSync(snapshotFile(home)), 'the close kept a start snapshot');
        await startAndCheck(home, server, 'snapshot');
      } finally {
        await home.remove();
      }
    });
  }
});

describe('the page under its security policy', () => {
  let server;
  let home;
  let app;
  before(async () => {
    server = await CountingServer.start();
    home = await PrivateHome.create();
    await workspaceFile(home, 'one.json');
    app = await RunningApp.start(home);
    await app.waitForWorkspace();
  });
  after(async () => {
    if (app) await app.quitProvoked().catch(() => {});
    await home?.remove();
    await server?.stop();
  });

  test('every response carries the policy, and what it refuses is said on standard error', async () => {
    const outcome = await app.session.run(
      `async (base) => {
        const own = await fetch('/');
        const policy = own.headers.get('content-security-policy');
        let remote;
        try {
          await fetch(base + '/from-the-page');
          remote = 'reached';
        } catch {
          remote = 'refused';
        }
        const inline = document.createElement('script');
        inline.textContent = 'window.__inlineRan = true;';
        document.head.append(inline);
        let evaluated;
        try {
          evaluated = new Function('return "evaluated"')();
        } catch {
          evaluated = 'refused';
        }
        return { policy, remote, inline: window.__inlineRan === true, evaluated };
      }`,
      server.base,
    );
    assert.ok(outcome.value, JSON.stringify(outcome));
    const { policy, remote, inline, evaluated } = outcome.value;
    assert.match(policy, /default-src 'none'/);
    assert.match(policy, /connect-src 'self'/);
    assert.equal(remote, 'refused');
    assert.equal(inline, false, 'an inline script without the nonce does not run');
    assert.equal(evaluated, 'refused', 'no code is made from text');
    await app.waitForStderr(
      `the page's security policy connect-src refused ${server.base}/from-the-page`,
    );
    // Each refusal is reported on its own, in the order the engine gets to them.
    const stderr = await app.waitForStderr("the page's security policy script-src");
    assert.match(stderr, /security policy script-src/);
    assert.deepEqual(server.requests, []);
  });
});

describe("the engine's own rules", () => {
  let server;
  before(async () => {
    server = await CountingServer.start();
  });
  after(async () => {
    await server?.stop();
  });

  // Runs the probe: a document with no security policy that tries every kind of load.
  async function probe(mode) {
    server.requests = [];
    const folder = await mkdtemp(join(tmpdir(), 'veltrow-rules-'));
    const child = spawn(probeBinary, [server.base, mode, folder], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    const status = await new Promise((resolve) => child.on('exit', resolve));
    await rm(folder, { recursive: true, force: true });
    assert.equal(status, 0, output);
    return [...new Set(server.requests)].sort();
  }

  test('keep every kind of load from the network on their own, without the policy', async () => {
    // The same document without the rules shows what the probe reaches when nothing stops it.
    const unguarded = await probe('without-rules');
    for (const kind of [
      '/fetch',
      '/xhr',
      '/image',
      '/style',
      '/import',
      '/background',
      '/font',
      '/script',
      '/module',
      '/preload',
      '/socket',
      '/beacon',
      '/events',
      '/frame',
      '/ping',
    ]) {
      assert.ok(unguarded.includes(kind), `without the rules ${kind} reaches the server`);
    }
    assert.deepEqual(await probe('with-rules'), []);
  });
});
