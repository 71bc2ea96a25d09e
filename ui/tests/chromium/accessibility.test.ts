// The built page checked by axe-core (WCAG 2.1 A and AA, and its best practices) on every
// screen, and the look under a request for reduced motion. Colour contrast is part of the
// fixed look, so its findings are listed apart and not counted.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, test } from 'vitest';
import { useBrowserPage } from './browser-page';

const axeSource = readFileSync(
  createRequire(import.meta.url).resolve('axe-core/axe.min.js'),
  'utf8',
);

const browser = useBrowserPage();
let page: Page;
afterEach(async () => {
  await page?.close();
});

async function openPage(viewport = { width: 1200, height: 780 }) {
  page = await browser.newPage(viewport);
  await page.goto(browser.url);
  await page.waitForSelector('.app-shell');
}

interface Finding {
  id: string;
  nodes: string[];
}

/** The rules the page breaks, each with the elements that break it; colour contrast left out. */
async function axeFindings(): Promise<Finding[]> {
  // Entrance animations would leave elements half transparent while axe reads their colours.
  await page.waitForTimeout(400);
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: typeof import('axe-core') }).axe;
    const result = await axe.run(document, {
      runOnly: {
        type: 'tag',
        values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'],
      },
    });
    return result.violations.map((v) => ({
      id: v.id,
      nodes: v.nodes.map((n) => n.target.join(' ')),
    }));
  });
  return violations.filter((v) => v.id !== 'color-contrast');
}

const footerButton = (label: string) => page.locator('.side-footer > button', { hasText: label });

describe('axe finds nothing but colour contrast', () => {
  test.each([
    ['the workspace', async () => {}],
    [
      'the composer',
      async () => {
        await page.locator('.topbar .primary').click();
        await page.locator('.composer input[type="text"]').fill('Water the plants');
      },
    ],
    ['the task-details dialog', async () => page.locator('.task .edit').first().click()],
    [
      'the new-project dialog',
      async () => page.getByRole('button', { name: 'Create project' }).click(),
    ],
    ['the privacy page', async () => footerButton('Privacy').click()],
    ['the terms page', async () => footerButton('Terms').click()],
    ['the support page', async () => footerButton('Support').click()],
    [
      'a project view with its menu open, and an empty list',
      async () => {
        await page.locator('.project', { hasText: 'Operations' }).click();
        await page.getByRole('button', { name: 'Project menu' }).click();
        await page.getByPlaceholder('Search tasks...').fill('nothing like this');
      },
    ],
  ])('%s', async (_name, show) => {
    await openPage();
    await show();
    expect(await axeFindings()).toEqual([]);
  });

  test('the narrow window, with a completed task popping', async () => {
    await openPage({ width: 900, height: 700 });
    await page.locator('.task .check').first().click();
    expect(await axeFindings()).toEqual([]);
  });

  test('the warning banner of a failed save', async () => {
    page = await browser.newPage();
    await page.addInitScript(`
      window.__veltrowNative = true;
      window.veltrowBridge = {
        invoke: async (command) => {
          if (command === 'load_data') {
            return {
              projects: [{ id: 'p', name: 'Home', description: '', color: '#3e8ed0', createdAt: 'x' }],
              tasks: [],
            };
          }
          throw 'disk full';
        },
      };`);
    await page.goto(browser.url);
    await page.waitForSelector('.storage-warning');
    expect(await page.getByRole('alert').textContent()).toContain('disk full');
    expect(await axeFindings()).toEqual([]);
  });

  test('the storage screen of a failed load', async () => {
    page = await browser.newPage();
    await page.addInitScript(`
      window.__veltrowNative = true;
      window.veltrowBridge = { invoke: async () => { throw 'database is locked'; } };`);
    await page.goto(browser.url);
    await page.getByRole('button', { name: 'Try again' }).waitFor();
    expect(await axeFindings()).toEqual([]);
  });
});

describe('the accessibility tree', () => {
  test('landmarks and the list carry their roles and names', async () => {
    await openPage();
    const names = async (role: 'navigation' | 'search' | 'main' | 'complementary' | 'list') =>
      page
        .getByRole(role)
        .evaluateAll((elements) =>
          elements.map((e) => e.getAttribute('aria-label') ?? e.getAttribute('aria-labelledby')),
        );
    expect(await names('complementary')).toEqual(['Sidebar']);
    expect(await names('navigation')).toEqual(['Views', 'projects-heading']);
    expect(
      await page.getByRole('navigation', { name: 'Projects' }).getByRole('button').count(),
    ).toBe(3);
    expect(await page.getByRole('search').getByRole('textbox').count()).toBe(1);
    expect(await page.getByRole('main', { name: 'All tasks' }).count()).toBe(1);
    expect(await page.getByRole('list', { name: 'Tasks' }).getByRole('listitem').count()).toBe(5);
    const snapshot = await page.locator('.task').first().ariaSnapshot();
    expect(snapshot).toContain('button "Complete task"');
    expect(snapshot).toContain('priority');
    expect(await page.locator('.topbar').ariaSnapshot()).not.toContain('⌘');
  });
});

describe('reduced motion', () => {
  const motion = (selector: string) =>
    page
      .locator(selector)
      .first()
      .evaluate((el) => {
        const s = getComputedStyle(el);
        return { animation: s.animationName, transition: s.transitionDuration, opacity: s.opacity };
      });

  test('with reduced motion nothing animates; without it the animations stay', async () => {
    for (const reduce of [true, false]) {
      await openPage();
      await page.emulateMedia({ reducedMotion: reduce ? 'reduce' : 'no-preference' });
      await page.locator('.task .check').first().click();
      const pop = await motion('.done-pop');
      const check = await motion('.task.done .check');
      const row = await motion('.task');
      await page.locator('.topbar .primary').click();
      const composer = await motion('.composer');
      await page.getByRole('button', { name: 'Create project' }).click();
      const dialog = await motion('.modal');
      const backdrop = await motion('.backdrop');
      if (reduce) {
        for (const seen of [pop, check, composer, dialog, backdrop])
          expect(seen.animation).toBe('none');
        expect(row.transition).toBe('0s');
        // The "Done" label stands at rest, fully shown, for as long as it is there.
        expect(pop.opacity).toBe('1');
      } else {
        expect([pop, check, composer, dialog, backdrop].map((seen) => seen.animation)).toEqual([
          'done',
          'pop',
          'slide',
          'modal',
          'fade',
        ]);
        expect(row.transition).toBe('0.16s');
      }
      await page.close();
    }
  });
});
