// The built page in headless Chromium: outside the shell, and with a stand-in bridge
// installed before any page script, as the shell does it.
import type { Locator, Page } from 'playwright-core';
import { afterEach, describe, expect, test } from 'vitest';
import { useBrowserPage } from './browser-page';

const browser = useBrowserPage();
let page: Page;
afterEach(async () => {
  await page?.close();
});

interface FakeWindow {
  __calls: { command: string; args: Record<string, unknown> }[];
  __pending: { command: string; resolve(value: unknown): void; reject(reason: unknown): void }[];
}

/** The stand-in bridge: answers load_data and save_data only when the test says so. */
function fakeShell(storedText?: string) {
  return `
    ${storedText === undefined ? '' : `localStorage.setItem('veltrow-data-v1', ${JSON.stringify(storedText)});`}
    window.__calls = [];
    window.__pending = [];
    window.__veltrowNative = true;
    window.veltrowBridge = {
      invoke(command, args) {
        window.__calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
        if (command !== 'load_data' && command !== 'save_data') {
          return Promise.reject('Command ' + command + ' not found');
        }
        return new Promise((resolve, reject) => window.__pending.push({ command, resolve, reject }));
      },
    };`;
}

async function calls(p: Page) {
  return p.evaluate(() => (window as unknown as FakeWindow).__calls);
}

async function pendingCommands(p: Page) {
  return p.evaluate(() => (window as unknown as FakeWindow).__pending.map((c) => c.command));
}

/**
 * Waits until the outstanding commands are `expected`. A save goes out in a task after the frame
 * that shows its change, so it can trail the change the test has just seen by a frame or two.
 */
async function expectPending(p: Page, expected: string[]) {
  await expect.poll(() => pendingCommands(p)).toEqual(expected);
}

/** Resolves once two more frames have been drawn and the tasks queued after them have run. */
async function afterFrames(p: Page) {
  await p.evaluate(
    () =>
      new Promise<void>((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 50))),
      ),
  );
}

/**
 * Settles the oldest outstanding call, once there is one: load_data answers with its offer unless
 * told otherwise.
 */
async function settle(p: Page, outcome: { reject?: string; value?: unknown } = {}) {
  await p.waitForFunction(() => (window as unknown as FakeWindow).__pending.length > 0);
  await p.evaluate((o) => {
    const w = window as unknown as FakeWindow;
    const call = w.__pending.shift();
    if (!call) throw new Error('no call is outstanding');
    if (o.reject !== undefined) call.reject(o.reject);
    else if ('value' in o) call.resolve(o.value);
    else if (call.command === 'load_data') {
      const last = w.__calls.filter((c) => c.command === 'load_data').at(-1)!;
      call.resolve(last.args.initialData);
    } else call.resolve(null);
  }, outcome);
}

const rowTitles = (p: Page) => p.locator('.tasks .task .task-body b').allTextContents();

/** The text a locator's element draws, without the words kept for screen readers only. */
const shownText = (locator: Locator) =>
  locator.evaluate((element) => {
    const copy = element.cloneNode(true) as Element;
    for (const hidden of copy.querySelectorAll('.visually-hidden')) hidden.remove();
    return copy.textContent;
  });

describe('outside the shell', () => {
  test('the seed shows at once with its counts, filters and search', async () => {
    page = await browser.newPage();
    await page.addInitScript(`
      window.__sawStorageScreen = false;
      new MutationObserver(() => {
        if (document.querySelector('.storage-screen')) window.__sawStorageScreen = true;
      }).observe(document, { childList: true, subtree: true });`);
    await page.goto(browser.url);
    await page.waitForSelector('.app-shell');
    expect(await rowTitles(page)).toEqual([
      'Review final homepage copy',
      'Connect the contact form',
      'Map the onboarding flow',
      'Update monthly reporting template',
      'Confirm analytics events',
    ]);
    expect(await shownText(page.locator('.nav.active i'))).toBe('4');
    expect(await page.locator('.ring').textContent()).toBe('20%');
    expect(await page.locator('.ring').evaluate((el) => el.style.getPropertyValue('--p'))).toBe(
      '72deg',
    );

    await page.locator('.toolbar button', { hasText: 'Completed' }).click();
    expect(await rowTitles(page)).toEqual(['Confirm analytics events']);
    expect(await page.locator('.nav.active b').textContent()).toBe('Completed');

    await page.locator('.toolbar button', { hasText: 'All' }).click();
    await page.getByPlaceholder('Search tasks...').pressSequentially('fold');
    expect(await rowTitles(page)).toEqual(['Review final homepage copy']);

    await page.locator('.toolbar button', { hasText: 'Active' }).click();
    await page.locator('.task .check').first().click();
    await page.getByPlaceholder('Search tasks...').fill('');
    expect(await rowTitles(page)).toHaveLength(3);
    expect(await page.locator('.nav.active b').textContent()).toBe('Open work');
    expect(await shownText(page.locator('.nav', { hasText: 'All tasks' }).locator('i'))).toBe('3');
    expect(await page.evaluate(() => localStorage.length)).toBe(0);
    expect(
      await page.evaluate(
        () => (window as unknown as { __sawStorageScreen: boolean }).__sawStorageScreen,
      ),
    ).toBe(false);
  });

  test('the index document is the fixed one', async () => {
    page = await browser.newPage();
    const response = await page.goto(browser.url);
    const html = (await response?.text()) ?? '';
    expect(html).toMatch(
      /<head>\s*<meta charset="UTF-8" \/>\s*<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>\s*<meta name="theme-color" content="#172130" \/>\s*<title>Veltrow<\/title>\s*<script type="module" crossorigin src="\/assets\/[^"]+\.js"><\/script>\s*<link rel="stylesheet" crossorigin href="\/assets\/[^"]+\.css">\s*<\/head>\s*<body>\s*<div id="root"><\/div>\s*<\/body>/,
    );
    expect(html).not.toMatch(/<script>|rel="icon"/);
  });
});

describe('inside the shell', () => {
  test('loads, shows the store content, saves it once, and removes the browser copy', async () => {
    const stored = {
      projects: [{ id: 'p', name: 'Kept', description: '', color: '#3e8ed0', createdAt: 'x' }],
      tasks: [
        {
          id: 'k',
          projectId: 'p',
          title: 'Kept task',
          note: '',
          dueDate: '',
          priority: 'low',
          completed: false,
          createdAt: 'x',
          completedAt: null,
        },
      ],
    };
    page = await browser.newPage();
    await page.addInitScript(fakeShell(JSON.stringify(stored)));
    await page.goto(browser.url);
    await page.getByRole('heading', { name: 'Opening your workspace' }).waitFor();
    expect(await pendingCommands(page)).toEqual(['load_data']);
    expect((await calls(page))[0].args).toEqual({ initialData: stored });

    await settle(page);
    await page.waitForSelector('.app-shell');
    expect(await rowTitles(page)).toEqual(['Kept task']);
    expect(await page.evaluate(() => localStorage.getItem('veltrow-data-v1'))).toBeNull();
    await expectPending(page, ['save_data']);
    expect((await calls(page))[1].args).toEqual({ data: stored });
  });

  test('a failed load shows the text and "Try again" starts over', async () => {
    page = await browser.newPage();
    await page.addInitScript(fakeShell('not json'));
    await page.goto(browser.url);
    await page.getByRole('heading', { name: 'Opening your workspace' }).waitFor();
    await settle(page, { reject: 'Could not open the database: unable to open database file' });
    await page.getByRole('heading', { name: 'Veltrow could not open its data' }).waitFor();
    expect(await page.locator('.storage-screen p').textContent()).toBe(
      'Could not open the database: unable to open database file',
    );
    expect(await page.evaluate(() => localStorage.getItem('veltrow-data-v1'))).toBe('not json');

    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByRole('heading', { name: 'Opening your workspace' }).waitFor();
    const offered = (await calls(page))[1].args.initialData as { tasks: { id: string }[] };
    expect(offered.tasks.map((t) => t.id)).toEqual(['t1', 't2', 't3', 't4', 't5']);
    await settle(page);
    await page.waitForSelector('.app-shell');
    expect(await rowTitles(page)).toHaveLength(5);
    expect(await page.evaluate(() => localStorage.getItem('veltrow-data-v1'))).toBeNull();
  });

  test('a failed save shows the banner until a later save succeeds', async () => {
    page = await browser.newPage();
    await page.addInitScript(fakeShell());
    await page.goto(browser.url);
    await page.getByRole('heading', { name: 'Opening your workspace' }).waitFor();
    await settle(page);
    await page.waitForSelector('.app-shell');
    await settle(page, { reject: 'Could not save the workspace: database is locked' });
    const banner = page.locator('.storage-warning');
    await banner.waitFor();
    expect(await banner.textContent()).toBe(
      'Changes are not saved: Could not save the workspace: database is locked',
    );
    await page.locator('.task .check').first().click();
    await page.locator('.task .check').first().click();
    await expectPending(page, ['save_data']);
    await settle(page);
    await banner.waitFor({ state: 'detached' });
    await expectPending(page, ['save_data']);
    await settle(page);
    const saves = (await calls(page)).filter((c) => c.command === 'save_data');
    expect(saves).toHaveLength(3);
    const done = saves.map(
      (c) =>
        (c.args.data as { tasks: { id: string; completed: boolean }[] }).tasks.filter(
          (t) => t.completed,
        ).length,
    );
    expect(done).toEqual([1, 2, 3]);
  });
});

describe('real pointer and keyboard input', () => {
  test('a press that starts in the dialog and ends outside keeps it; a press outside closes it', async () => {
    page = await browser.newPage();
    await page.goto(browser.url);
    await page.getByRole('button', { name: 'Create project' }).click();
    const title = page.getByRole('heading', { name: 'Create a home for your tasks' });
    const box = (await title.boundingBox())!;
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.mouse.down();
    await page.mouse.move(20, 20, { steps: 4 });
    await page.mouse.up();
    expect(await page.locator('.modal').count()).toBe(1);
    await page.getByPlaceholder('e.g. Client launch').fill('Typed name');
    await page.mouse.click(20, 20);
    expect(await page.locator('.modal').count()).toBe(0);
    await page.getByRole('button', { name: 'Create project' }).click();
    expect(await page.getByPlaceholder('e.g. Client launch').inputValue()).toBe('Typed name');
    // The name field has the focus each time the dialog opens.
    expect(await page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe(
      'e.g. Client launch',
    );
  });

  test('typing a task and pressing Enter adds it and saves the whole workspace once', async () => {
    page = await browser.newPage();
    await page.addInitScript(fakeShell());
    await page.goto(browser.url);
    await page.getByRole('heading', { name: 'Opening your workspace' }).waitFor();
    await settle(page);
    await page.waitForSelector('.app-shell');
    await settle(page);
    await page.locator('.topbar').getByRole('button', { name: 'Add task' }).click();
    await page.keyboard.type('  Call the printer  ');
    await page.keyboard.press('Enter');
    await page.locator('.task', { hasText: 'Call the printer' }).waitFor();
    expect(await page.locator('.composer').count()).toBe(0);
    await expectPending(page, ['save_data']);
    const saved = (await calls(page)).at(-1)!.args.data as {
      tasks: { title: string; projectId: string; priority: string; dueDate: string }[];
    };
    expect(saved.tasks).toHaveLength(6);
    expect(saved.tasks[0]).toMatchObject({
      title: 'Call the printer',
      projectId: 'launch',
      priority: 'medium',
      dueDate: '',
    });
    await settle(page);
    // Once: with that save answered, nothing else goes out, even after further frames.
    await afterFrames(page);
    expect(await pendingCommands(page)).toEqual([]);
    expect((await calls(page)).filter((c) => c.command === 'save_data')).toHaveLength(2);
  });
});
