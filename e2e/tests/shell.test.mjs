// The native shell in its real web view: window, origin, bridge, permissions and link opener.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { PrivateHome, RunningApp, appBinary, repoRoot, waitForFile } from '../lib/app.mjs';

describe('one running app', () => {
  let home;
  let app;
  let mailRecord;

  before(async () => {
    home = await PrivateHome.create();
    mailRecord = await home.installMailHandler();
    app = await RunningApp.start(home);
  });

  after(async () => {
    if (app) await app.quit().catch(() => {});
    await home?.remove();
  });

  test('the window is titled Veltrow and opens at 1200 x 780', async () => {
    assert.equal(await app.session.title(), 'Veltrow');
    const inner = await app.session.execute('return [window.innerWidth, window.innerHeight];');
    assert.deepEqual(inner, [1200, 780]);
  });

  test('the window cannot be made smaller than 860 x 620', async () => {
    await app.session.setWindowRect({ width: 500, height: 400 });
    const inner = await app.session.execute('return [window.innerWidth, window.innerHeight];');
    assert.ok(inner[0] >= 860 && inner[1] >= 620, `inner size ${inner}`);
    await app.session.setWindowRect({ width: 1200, height: 780 });
  });

  test('the page comes from the app origin with the bridge defined before its script', async () => {
    assert.equal(await app.session.url(), 'veltrow://localhost/');
    const page = await app.session.execute(
      `return { native: window.__veltrowNative, invoke: typeof window.veltrowBridge?.invoke };`,
    );
    assert.deepEqual(page, { native: true, invoke: 'function' });
  });

  test('the origin serves the built page by the path rule', async () => {
    const index = await readFile(join(repoRoot, 'dist', 'index.html'), 'utf8');
    const served = await app.session.run(`async () => {
    const get = async (path) => {
      const response = await fetch(path);
      return { type: response.headers.get('content-type'), body: await response.text() };
    };
    return {
      root: await get('/'),
      deep: await get('/tasks/42'),
      assets: await get('/assets/'),
      icon: await get('/%61pp-icon.svg'),
    };
  }`);
    const { root, deep, assets, icon } = served.value;
    assert.equal(root.type, 'text/html');
    assert.equal(root.body, index);
    assert.equal(deep.body, index);
    assert.equal(assets.body, index);
    assert.equal(icon.type, 'image/svg+xml');
    assert.match(icon.body, /^<svg /);
  });

  test('load_data and save_data keep the workspace in the private data directory', async () => {
    const workspace = {
      projects: [
        {
          id: 'p1',
          name: 'Home',
          description: '',
          color: '#6D5DFC',
          createdAt: '2026-01-01T00:00:00.000Z',
        },
      ],
      tasks: [
        {
          id: 't1',
          projectId: 'p1',
          title: 'Water the plants',
          note: '',
          dueDate: '',
          priority: 'low',
          completed: false,
          createdAt: '2026-01-01T00:00:00.000Z',
          completedAt: null,
        },
      ],
    };
    // The page's own start-up load and first save come first; then the store is ours.
    await app.waitForWorkspace();
    await app.storedWorkspace();
    assert.ok(existsSync(home.database), 'the database file exists');
    assert.deepEqual(await app.invoke('save_data', { data: workspace }), { value: null });
    // Once initialised, the store ignores the offered workspace and gives back what it holds.
    const offered = { projects: [], tasks: [] };
    assert.deepEqual(await app.invoke('load_data', { initialData: offered }), {
      value: workspace,
    });

    const changed = {
      ...workspace,
      tasks: [{ ...workspace.tasks[0], completed: true, completedAt: '2026-01-02T00:00:00.000Z' }],
    };
    assert.deepEqual(await app.invoke('save_data', { data: changed }), { value: null });
    assert.deepEqual(await app.invoke('load_data', { initialData: workspace }), {
      value: changed,
    });
  });

  test('the web view keeps its storage beside the database and its cache in the cache folder', async () => {
    await app.waitForWorkspace();
    await app.storedWorkspace();
    assert.ok(existsSync(home.database), 'the database file exists');
    assert.ok(existsSync(join(home.appData, 'webview', 'storage')), 'browser storage');
    assert.ok(existsSync(join(home.cacheHome, 'com.marbeck.veltrow')), 'web view cache');
  });

  test('a POST to the origin is answered from the asset table and runs no command', async () => {
    const index = await readFile(join(repoRoot, 'dist', 'index.html'), 'utf8');
    const stored = await app.storedWorkspace();
    assert.ok(stored.tasks.length > 0, 'the store holds tasks before the requests');
    const answers = await app.session.run(`async () => {
      const post = async (command, body) => {
        const response = await fetch('/', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'Veltrow-Command': command },
          body,
          cache: 'no-store',
        });
        return { status: response.status, type: response.headers.get('content-type'), body: await response.text() };
      };
      return [
        await post('save_data', JSON.stringify({ data: { projects: [], tasks: [] } })),
        await post('plugin:app|version', '{}'),
      ];
    }`);
    for (const answer of answers.value) {
      assert.deepEqual(answer, { status: 200, type: 'text/html', body: index });
    }
    assert.deepEqual(await app.storedWorkspace(), stored);
  });

  test('failures reject with the exact text', async () => {
    const cases = [
      [
        'plugin:opener|open_path',
        { path: '/etc' },
        'Command plugin:opener|open_path not allowed by ACL',
      ],
      [
        'plugin:fs|read_text_file',
        { path: '/etc/passwd' },
        'Command plugin:fs|read_text_file not allowed by ACL',
      ],
      ['no_such_command', {}, 'Command no_such_command not found'],
      [
        'save_data',
        {},
        'invalid args `data` for command `save_data`: command save_data missing required key data',
      ],
      [
        'plugin:opener|open_url',
        { url: 'file:///etc/passwd' },
        'Not allowed to open url file:///etc/passwd',
      ],
      ['plugin:opener|open_url', { url: 'MAILTO:a@b.c' }, 'Not allowed to open url MAILTO:a@b.c'],
      [
        'plugin:opener|open_url',
        { url: 'mailto:a@b.c', with: 'sh' },
        'Not allowed to open url mailto:a@b.c with sh',
      ],
    ];
    for (const [command, args, text] of cases) {
      assert.deepEqual(await app.invoke(command, args), { rejected: text }, command);
    }
  });

  test('a mailto: URL reaches the default mail handler unchanged', async () => {
    await rm(mailRecord, { force: true });
    const url =
      'mailto:support@veltrow.app?subject=Veltrow%20support%20request&body=Veltrow%20version%3A%200.2.0%0A%C3%A9%26%3D';
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), { value: null });
    assert.equal(await waitForFile(mailRecord), url);
  });

  test('clicked mail links reach the mail handler, file links go nowhere', async () => {
    const plain = 'mailto:plain@example.com';
    const blank = 'mailto:someone@example.com?subject=From%20a%20link';
    await app.session.execute(
      `arguments[0].forEach(([id, href, target], index) => {
      const link = document.createElement('a');
      Object.assign(link, { id, href, target, textContent: id });
      link.style.cssText = 'position:fixed;left:400px;z-index:9999;background:#fff;top:' + (10 + 30 * index) + 'px';
      document.body.append(link);
    });
    return null;`,
      [
        ['probe-file', 'file:///etc/hostname', '_blank'],
        ['probe-plain', plain, ''],
        ['probe-blank', blank, '_blank'],
      ],
    );
    try {
      await rm(mailRecord, { force: true });
      // Neither the interception nor the navigation policy hands a file: URL over.
      await app.session.click(await app.session.find('#probe-file'));
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(existsSync(mailRecord), false);
      // A same-window mail link is a navigation away from the origin: refused, and handed over.
      await app.session.click(await app.session.find('#probe-plain'));
      assert.equal(await waitForFile(mailRecord), plain);
      await rm(mailRecord, { force: true });
      // A new-window mail link is caught by the click interception.
      await app.session.click(await app.session.find('#probe-blank'));
      assert.equal(await waitForFile(mailRecord), blank);
      assert.equal(await app.session.url(), 'veltrow://localhost/');
    } finally {
      await app.session.execute(
        `document.querySelectorAll('a[id^=probe]').forEach((a) => a.remove()); return null;`,
      );
    }
  });

  test('a clicked link that no program takes is reported on standard error', async (t) => {
    // Nothing on a test machine handles tel: links; where something does, there is no failure.
    const handler = spawnSync('gio', ['mime', 'x-scheme-handler/tel'], {
      env: home.env(),
      encoding: 'utf8',
    });
    if (handler.status !== 0 || !/No default applications/.test(handler.stdout)) {
      t.skip('a program on this machine takes tel: links');
      return;
    }
    await app.session.execute(
      `const link = document.createElement('a');
      Object.assign(link, { id: 'probe-tel', href: 'tel:+4930123456', textContent: 'call' });
      link.style.cssText = 'position:fixed;left:400px;top:10px;z-index:9999;background:#fff';
      document.body.append(link);
      return null;`,
    );
    try {
      await app.session.click(await app.session.find('#probe-tel'));
      await app.waitForStderr('veltrow: Operation not supported');
      assert.equal(await app.session.url(), 'veltrow://localhost/');
    } finally {
      await app.session.execute(`document.querySelector('#probe-tel')?.remove(); return null;`);
    }
  });

  test('the page cannot leave its origin or open windows', async () => {
    const opened = await app.session.execute(
      `return window.open('https://example.com/') === null;`,
    );
    assert.equal(opened, true);
    await app.session.execute(`window.location.href = 'https://example.com/'; return null;`);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await app.session.url(), 'veltrow://localhost/');
  });

  test('families that cannot change the text are left out of the font stack, and it looks the same', async () => {
    await app.waitForWorkspace();
    const listed = spawnSync('fc-list', ['Segoe UI', 'family'], { encoding: 'utf8' });
    assert.equal(listed.status, 0, listed.stderr);
    const installed = listed.stdout.trim() !== '';
    const stacks = await app.session.execute(`
      const root = [...document.styleSheets]
        .flatMap((sheet) => [...sheet.cssRules])
        .find((rule) => rule.selectorText === ':root');
      const read = (style) => style.getPropertyValue('--font-ui').trim().replaceAll("'", '"');
      return { declared: read(root.style), used: read(getComputedStyle(document.documentElement)) };`);
    assert.equal(stacks.declared, '"Segoe UI", system-ui, sans-serif');
    // The stack as used keeps the page's order and its last, generic family.
    const declared = stacks.declared.split(', ');
    const used = stacks.used.split(', ');
    assert.deepEqual(
      declared.filter((family) => used.includes(family)),
      used,
      `${stacks.used} is not the page's stack with families left out`,
    );
    assert.equal(used.at(-1), 'sans-serif');
    assert.equal(used.includes('"Segoe UI"'), installed);
    // The sidebar and the page's heading, drawn with `stack` (null: the window's own) two frames
    // after it is set. They hold most of the page's sizes and weights, and, unlike the whole
    // window, nothing that moves by itself (the overlay scroll bar fades).
    const drawnWith = async (stack) => {
      await app.session.run(
        `(stack) => new Promise((resolve) => {
          const root = document.documentElement;
          if (stack === null) root.style.removeProperty('--font-ui');
          else root.style.setProperty('--font-ui', stack);
          requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 50)));
        })`,
        stack,
      );
      const parts = [];
      for (const part of ['.sidebar', '.title-row']) {
        parts.push(await app.session.elementScreenshot(await app.session.find(part)));
      }
      return Buffer.concat(parts);
    };
    try {
      const shown = await drawnWith(null);
      assert.ok(shown.equals(await drawnWith(stacks.declared)), 'the whole stack draws otherwise');
      assert.ok(!shown.equals(await drawnWith('serif')), 'a screenshot shows the font');
    } finally {
      await drawnWith(null);
    }
  });

  test('frames inside the page get no bridge of their own', async () => {
    const outcome = await app.session.run(`() => new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>inner</p>';
    frame.onload = () => {
      const bridge = frame.contentWindow.veltrowBridge;
      frame.remove();
      resolve(bridge === undefined ? 'no bridge in frames' : 'bridge in frame');
    };
    document.body.append(frame);
  })`);
    assert.deepEqual(outcome, { value: 'no bridge in frames' });
  });
});

describe('process lifecycle', () => {
  test('closing the window ends the process with status 0', async () => {
    const home = await PrivateHome.create();
    try {
      const app = await RunningApp.start(home);
      assert.equal(await app.quit(), 0);
    } finally {
      await home.remove();
    }
  });

  test('without a display the app reports it and exits with 101', () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(appBinary, [], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(run.status, 101);
    assert.match(run.stderr, /cannot open a display/);
  });

  test('unknown options are refused before the window opens', () => {
    const run = spawnSync(appBinary, ['--no-such-option'], { encoding: 'utf8', timeout: 20000 });
    assert.notEqual(run.status, 0);
    assert.match(run.stderr, /no-such-option/);
  });

  test('a second launch runs as a second, independent process', async () => {
    const home = await PrivateHome.create();
    const children = [0, 1].map(() => spawn(appBinary, [], { env: home.env(), stdio: 'ignore' }));
    try {
      await new Promise((resolve) => setTimeout(resolve, 3000));
      for (const child of children) assert.equal(child.exitCode, null, 'both are still running');
    } finally {
      for (const child of children) child.kill('SIGTERM');
      await home.remove();
    }
  });
});
