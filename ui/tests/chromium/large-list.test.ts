// A long list renders only the rows in view of the work area, keeps them in order and in
// the same markup, and does not replay the completion animation for rows scrolled into view.
import type { Page } from 'playwright-core';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { task } from '../../src/test-support/task';
import { useBrowserPage } from './browser-page';

const browser = useBrowserPage();
let page: Page;
afterEach(async () => {
  await page?.close();
});

const count = 2000;

function workspace() {
  return {
    projects: [{ id: 'p', name: 'Big project', description: '', color: '#3e8ed0', createdAt: 'x' }],
    tasks: Array.from({ length: count }, (_, i) =>
      task(`t${i}`, {
        title: `Task ${String(i).padStart(4, '0')}`,
        // Every fourth task is done; done tasks sort to the end of the list.
        completed: i % 4 === 0,
      }),
    ),
  };
}

beforeEach(async () => {
  page = await browser.newPage();
  // The store is window.__stored; window.__storeChanged() tells the page it changed, as the
  // window does when another program wrote to it.
  await page.addInitScript(`
    window.__veltrowNative = true;
    window.__stored = ${JSON.stringify(workspace())};
    let listeners = [];
    window.__storeChanged = () => listeners.forEach((listener) => listener());
    window.veltrowBridge = {
      invoke: async (command) => {
        if (command === 'load_data') return structuredClone(window.__stored);
        if (command === 'save_data') return null;
        throw 'Command ' + command + ' not found';
      },
      onStoreChanged: (listener) => {
        listeners = [...listeners, listener];
        return () => {
          listeners = listeners.filter((other) => other !== listener);
        };
      },
    };`);
  await page.goto(browser.url);
  await page.locator('.tasks .task').first().waitFor();
});

/** What the page's stand-in store puts on the window, and what a test leaves there. */
interface StoreWindow {
  __stored: { tasks: { title: string }[] };
  __storeChanged(): void;
  __seen: { storageScreen: boolean };
}

const titles = () => page.locator('.tasks .task .task-body b').allTextContents();
const scrollWorkArea = (top: number) =>
  page.evaluate(async (y) => {
    document.querySelector('main')!.scrollTop = y;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
  }, top);

describe('a list of 2,000 tasks', () => {
  test('renders a window of rows, in order, and the full height of the list', async () => {
    const shown = await titles();
    expect(shown.length).toBeGreaterThan(3);
    expect(shown.length).toBeLessThan(40);
    expect(shown.slice(0, 3)).toEqual(['Task 0001', 'Task 0002', 'Task 0003']);
    const height = await page.locator('.tasks').evaluate((el) => el.getBoundingClientRect().height);
    expect(height).toBeGreaterThan(count * 70);
    expect(height).toBeLessThan(count * 74);
  });

  test('scrolling to the end shows the last rows without gaps, the last without a border', async () => {
    await scrollWorkArea(1e7);
    const shown = await titles();
    expect(shown.at(-1)).toBe('Task 1996');
    const numbers = shown.map((t) => Number(t.slice(5)));
    for (let i = 1; i < numbers.length; i += 1) expect(numbers[i]).toBe(numbers[i - 1] + 4);
    const last = page.locator('.tasks .task').last();
    expect(await last.evaluate((el) => getComputedStyle(el).borderBottomWidth)).toBe('0px');
    // The rows abut: each starts where the one before it ends.
    const edges = await page
      .locator('.tasks .task')
      .evaluateAll((rows) =>
        rows.map((r) => [r.getBoundingClientRect().top, r.getBoundingClientRect().bottom]),
      );
    for (let i = 1; i < edges.length; i += 1)
      expect(Math.abs(edges[i][0] - edges[i - 1][1])).toBeLessThan(0.5);
  });

  test('done rows scrolled into view keep still', async () => {
    await scrollWorkArea(1e7);
    const doneChecks = page.locator('.tasks .task.done .check');
    expect(await doneChecks.count()).toBeGreaterThan(0);
    const names = await doneChecks.evaluateAll((els) =>
      els.map((el) => getComputedStyle(el).animationName),
    );
    expect(new Set(names)).toEqual(new Set(['none']));
  });

  test('a row completed in view pops even after the list has been scrolled', async () => {
    await scrollWorkArea(1e7);
    // Back to the top, then complete the last row of the open group: it lands at the very end.
    await scrollWorkArea(0);
    await page.getByPlaceholder('Search tasks...').fill('Task 1999');
    const row = page.locator('.tasks .task', { hasText: 'Task 1999' });
    await row.locator('.check').click();
    expect(await row.locator('.check').evaluate((el) => getComputedStyle(el).animationName)).toBe(
      'pop',
    );
    expect(await row.getAttribute('class')).toBe('task done');
  });

  test('a change made elsewhere shows in place, at the same scroll position', async () => {
    await scrollWorkArea(40000);
    const before = await titles();
    const top = await page.evaluate(() => document.querySelector('main')!.scrollTop);
    expect(top).toBe(40000);
    const inView = before[Math.floor(before.length / 2)];
    await page.evaluate((title) => {
      const test = window as unknown as StoreWindow;
      test.__seen = { storageScreen: false };
      new MutationObserver(() => {
        if (document.querySelector('.storage-screen')) test.__seen.storageScreen = true;
      }).observe(document.body, { childList: true, subtree: true });
      test.__stored.tasks.find((t) => t.title === title)!.title = `${title} renamed elsewhere`;
      test.__storeChanged();
    }, inView);
    await page.locator('.tasks .task', { hasText: `${inView} renamed elsewhere` }).waitFor();
    expect(await titles()).toEqual(
      before.map((t) => (t === inView ? `${inView} renamed elsewhere` : t)),
    );
    expect(await page.evaluate(() => document.querySelector('main')!.scrollTop)).toBe(top);
    expect(await page.evaluate(() => (window as unknown as StoreWindow).__seen)).toEqual({
      storageScreen: false,
    });
  });

  test('another filter is a new display: its done rows pop when first shown', async () => {
    await page.locator('.toolbar button', { hasText: 'Completed' }).click();
    const names = await page
      .locator('.tasks .task.done .check')
      .evaluateAll((els) => els.map((el) => getComputedStyle(el).animationName));
    expect(names.length).toBeGreaterThan(0);
    expect(new Set(names)).toEqual(new Set(['pop']));
  });
});
