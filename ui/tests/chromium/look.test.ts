// Computed styles of representative elements in headless Chromium at 1200 x 780, and the
// breakpoint and caps that depend on the window size.
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, test } from 'vitest';
import { task } from '../../src/test-support/task';
import { useBrowserPage } from './browser-page';

const browser = useBrowserPage();
let page: Page;
afterEach(async () => {
  await page?.close();
});

// Project "quarter" is 25 % done, "none" 0 %, "full" 100 %.
const ringWorkspace = {
  projects: ['quarter', 'none', 'full'].map((id) => ({
    id,
    name: id,
    description: '',
    color: '#3e8ed0',
    createdAt: 'x',
  })),
  tasks: [
    task('q1', { projectId: 'quarter', completed: true }),
    task('q2', { projectId: 'quarter' }),
    task('q3', { projectId: 'quarter' }),
    task('q4', { projectId: 'quarter' }),
    task('n1', { projectId: 'none' }),
    task('a1', { projectId: 'full', completed: true }),
  ],
};

async function openPage(options: { width?: number; height?: number; shell?: string } = {}) {
  page = await browser.newPage({ width: options.width ?? 1200, height: options.height ?? 780 });
  if (options.shell) await page.addInitScript(options.shell);
  await page.goto(browser.url);
  await page.waitForSelector('.app-shell');
}

const style = (selector: string, property: string) =>
  page
    .locator(selector)
    .first()
    .evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property);

const shellWith = (workspace: unknown, saveFailure?: string) => `
  window.__veltrowNative = true;
  window.veltrowBridge = {
    invoke: async (command) => {
      if (command === 'load_data') return ${JSON.stringify(workspace)};
      if (command === 'save_data') { ${saveFailure ? `throw ${JSON.stringify(saveFailure)};` : 'return null;'} }
      throw 'Command ' + command + ' not found';
    },
  };`;

describe('root and frame', () => {
  test('root custom properties, font and colours', async () => {
    await openPage();
    const root = await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return [
        '--ink',
        '--muted',
        '--line',
        '--accent',
        '--sidebar',
        'font-family',
        'color',
        'font-synthesis',
      ].map((p) => s.getPropertyValue(p).trim());
    });
    expect(root).toEqual([
      '#1b2635',
      '#77808d',
      '#e5e7eb',
      '#ff6b4a',
      '#172130',
      '"Segoe UI", system-ui, sans-serif',
      'rgb(29, 39, 53)',
      'none',
    ]);
    expect(await style('.sidebar', 'background-color')).toBe('rgb(23, 33, 48)');
    expect(await style('.app-shell', 'height')).toBe('780px');
    expect(await style('body', 'overflow')).toBe('hidden');
    expect(await style('.topbar', 'position')).toBe('sticky');
    expect(await style('.topbar', 'background-color')).toBe('rgb(247, 247, 248)');
    expect(await style('.topbar', 'backdrop-filter')).toBe('none');
  });

  test.each([
    { width: 980, sidebar: '215px', summary: 1.25 },
    { width: 981, sidebar: '245px', summary: 1.35 },
  ])('at $width px the sidebar is $sidebar', async ({ width, sidebar, summary }) => {
    await openPage({ width });
    expect(await style('.sidebar', 'width')).toBe(sidebar);
    const columns = (await style('.summary', 'grid-template-columns')).split(' ').map(parseFloat);
    expect(columns[0] / columns[1]).toBeCloseTo(summary, 2);
    const content = await page
      .locator('.content')
      .evaluate((el) => el.getBoundingClientRect().width);
    const main = await page.locator('main').evaluate((el) => el.clientWidth);
    expect(content).toBeCloseTo(width <= 980 ? main - 44 : Math.min(1050, main - 68), 0);
  });

  test.each([
    { width: 900, size: 28 },
    { width: 1100, size: 33 },
    { width: 1300, size: 38 },
  ])('the page title is $size px at $width px', async ({ width, size }) => {
    await openPage({ width });
    expect(parseFloat(await style('.title-row h1', 'font-size'))).toBeCloseTo(size, 1);
    expect(await style('.title-row h1', 'font-weight')).toBe('800');
  });

  test('a long project list scrolls inside the sidebar and keeps the footer in view', async () => {
    const many = {
      projects: Array.from({ length: 40 }, (_, i) => ({
        id: `p${i}`,
        name: `Project with a rather long name number ${i}`,
        description: '',
        color: '#32a981',
        createdAt: 'x',
      })),
      tasks: [],
    };
    await openPage({ shell: shellWith(many) });
    const footer = await page
      .locator('.side-footer')
      .evaluate((el) => el.getBoundingClientRect().bottom);
    expect(footer).toBeLessThanOrEqual(780);
    const list = await page
      .locator('.projects')
      .evaluate((el) => [el.scrollHeight, el.clientHeight]);
    expect(list[0]).toBeGreaterThan(list[1]);
    expect(await style('.project b', 'text-overflow')).toBe('ellipsis');
    expect(await style('.app-shell', 'height')).toBe('780px');
  });
});

describe('cards and ring', () => {
  test.each([
    { project: 'none', figure: '0%', angle: '0deg' },
    { project: 'quarter', figure: '25%', angle: '90deg' },
    { project: 'full', figure: '100%', angle: '360deg' },
  ])(
    'the ring of "$project" reads $figure with a hard edge at $angle',
    async ({ project, figure, angle }) => {
      await openPage({ shell: shellWith(ringWorkspace) });
      await page.locator('.sidebar .project', { hasText: project }).click();
      expect(await page.locator('.ring').textContent()).toBe(figure);
      const image = await style('.ring', 'background-image');
      expect(image).toBe(
        `conic-gradient(rgb(255, 107, 74) 0deg, rgb(255, 107, 74) ${angle}, rgb(238, 240, 242) ${angle}, rgb(238, 240, 242) 360deg)`,
      );
      const disc = await page.locator('.ring').evaluate((el) => {
        const s = getComputedStyle(el, '::before');
        return [s.width, s.height, s.backgroundColor];
      });
      expect(disc).toEqual(['43px', '43px', 'rgb(255, 255, 255)']);
    },
  );
});

describe('rows', () => {
  test('completing draws the strike line, greys the title and pops the check', async () => {
    await openPage();
    const row = page.locator('.task', { hasText: 'Connect the contact form' });
    expect(
      await row.locator('.task-body b').evaluate((el) => getComputedStyle(el, '::after').transform),
    ).toBe('matrix(0, 0, 0, 1, 0, 0)');
    await row.locator('.check').click();
    expect(await row.locator('.check').evaluate((el) => getComputedStyle(el).animationName)).toBe(
      'pop',
    );
    expect(await row.locator('.done-pop').textContent()).toBe('Done');
    await page.waitForTimeout(450);
    const look = await row.evaluate((el) => {
      const title = el.querySelector('.task-body b')!;
      const check = el.querySelector('.check')!;
      return [
        getComputedStyle(title).color,
        getComputedStyle(title, '::after').transform,
        getComputedStyle(title, '::after').transformOrigin,
        getComputedStyle(check).backgroundColor,
      ];
    });
    expect(look).toEqual([
      'rgb(152, 160, 170)',
      'matrix(1, 0, 0, 1, 0, 0)',
      '0px 0.75px',
      'rgb(69, 168, 121)',
    ]);
    await page.waitForTimeout(400);
    expect(await row.locator('.done-pop').count()).toBe(0);
  });

  test('the edit button shows only while its row is hovered', async () => {
    await openPage();
    const first = page.locator('.task').first();
    const second = page.locator('.task').nth(1);
    await page.mouse.move(5, 5);
    expect(await first.locator('.edit').evaluate((el) => getComputedStyle(el).opacity)).toBe('0');
    await first.hover();
    expect(await first.locator('.edit').evaluate((el) => getComputedStyle(el).opacity)).toBe('1');
    expect(await second.locator('.edit').evaluate((el) => getComputedStyle(el).opacity)).toBe('0');
  });

  test.each([
    { chip: 'em.priority.high', color: 'rgb(210, 88, 67)' },
    { chip: 'em.priority.medium', color: 'rgb(190, 135, 64)' },
    { chip: 'em.priority.low', color: 'rgb(125, 140, 153)' },
  ])('$chip is $color and capitalised', async ({ chip, color }) => {
    await openPage();
    expect(await style(`.task ${chip}`, 'color')).toBe(color);
    expect(await style(`.task ${chip}`, 'text-transform')).toBe('capitalize');
  });

  test('a long title is cut with an ellipsis on one line', async () => {
    const long = {
      projects: [{ id: 'p', name: 'P', description: '', color: '#ff6b4a', createdAt: 'x' }],
      tasks: [task('l', { title: 'A very long title '.repeat(30) })],
    };
    await openPage({ shell: shellWith(long) });
    const title = page.locator('.task-body b');
    expect(
      await title.evaluate((el) => [
        getComputedStyle(el).whiteSpace,
        getComputedStyle(el).textOverflow,
      ]),
    ).toEqual(['nowrap', 'ellipsis']);
    const box = await title.boundingBox();
    expect(box!.height).toBeLessThan(25);
  });
});

describe('buttons and dialogs', () => {
  test('a disabled primary is faded and does not lift under the pointer', async () => {
    await openPage();
    await page.locator('.topbar .primary').click();
    const add = page.locator('.composer .primary');
    await add.hover({ force: true });
    const look = await add.evaluate((el) => [
      getComputedStyle(el).opacity,
      getComputedStyle(el).transform,
      getComputedStyle(el).cursor,
    ]);
    expect(look).toEqual(['0.45', 'none', 'not-allowed']);
    expect(
      await page.locator('.composer').evaluate((el) => getComputedStyle(el).animationName),
    ).toBe('slide');
  });

  test('an enabled primary lifts by one pixel under the pointer', async () => {
    await openPage();
    const add = page.locator('.topbar .primary');
    await add.hover();
    await page.waitForTimeout(250);
    expect(await add.evaluate((el) => getComputedStyle(el).transform)).toBe(
      'matrix(1, 0, 0, 1, 0, -1)',
    );
    expect(await add.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(
      'rgb(232, 84, 53)',
    );
  });

  test('the backdrop covers the warning banner', async () => {
    await openPage({
      shell: shellWith({ projects: [], tasks: [] }, 'Could not save the workspace: disk full'),
    });
    const banner = page.locator('.storage-warning');
    await banner.waitFor();
    expect(await style('.storage-warning', 'position')).toBe('fixed');
    expect(await style('.storage-warning', 'z-index')).toBe('90');
    await page.getByRole('button', { name: 'Create project' }).click();
    expect(await style('.backdrop', 'z-index')).toBe('100');
    const box = (await banner.boundingBox())!;
    const top = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y)?.className,
      [box.x + box.width / 2, box.y + box.height / 2],
    );
    expect(top).toBe('backdrop');
  });

  test('the information dialog never grows past the window less 48 px; only its text scrolls', async () => {
    await openPage({ height: 500 });
    await page.locator('.side-footer button', { hasText: 'Terms' }).click();
    const dialog = page.locator('.info-modal');
    const box = (await dialog.boundingBox())!;
    expect(box.height).toBeLessThanOrEqual(452);
    expect(box.height).toBeGreaterThan(400);
    const copy = await page
      .locator('.legal-copy')
      .evaluate((el) => [el.scrollHeight, el.clientHeight]);
    expect(copy[0]).toBeGreaterThan(copy[1]);
    const done = (await page.getByRole('button', { name: 'Done' }).boundingBox())!;
    expect(done.y + done.height).toBeLessThanOrEqual(box.y + box.height);
    const head = (await page.locator('.info-modal .modal-head').boundingBox())!;
    expect(head.y).toBeGreaterThanOrEqual(box.y);
  });

  // The window paints without a compositor, which draws no backdrop filters: what lies behind
  // a dim layer is blurred by a filter of its own, and nothing that holds the dim layer is, or
  // the fixed layer would be placed and blurred with it.
  test.each([
    ['a dialog', '.side-heading button', '.modal'],
    ['an information page', '.side-footer button:first-child', '.info-modal'],
  ])('behind %s the workspace is blurred and the dialog is not', async (_, opener, box) => {
    await openPage();
    const blurred = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.app-shell *')]
          .filter((el) => getComputedStyle(el).filter !== 'none')
          .map((el) => `${el.tagName.toLowerCase()}.${el.className}`),
      );
    expect(await blurred()).toEqual([]);
    await page.locator(opener).click();
    await page.locator(box).waitFor();
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    const seen = await blurred();
    expect(seen).toContain('main.');
    expect(seen).toContain('nav.nav-list');
    expect(seen.filter((name) => name.startsWith('button.')).length).toBeGreaterThan(0);
    expect(await style('main', 'filter')).toBe('blur(4px)');
    expect(await style('.backdrop', 'backdrop-filter')).toBe('none');
    const holders = await page.evaluate(() => {
      const names = [];
      for (let el = document.querySelector('.backdrop'); el; el = el.parentElement) {
        if (getComputedStyle(el).filter !== 'none') names.push(el.className);
      }
      return names;
    });
    expect(holders).toEqual([]);
    const cover = (await page.locator('.backdrop').boundingBox())!;
    expect([cover.x, cover.y, cover.width, cover.height]).toEqual([0, 0, 1200, 780]);
    // A press on the dim layer closes the dialog.
    await page.mouse.click(1150, 20);
    await page.locator(box).waitFor({ state: 'detached' });
    expect(await blurred()).toEqual([]);
  });

  test('dialog eyebrow, title and swatches', async () => {
    await openPage();
    await page.getByRole('button', { name: 'Create project' }).click();
    expect(await style('.modal-head small', 'color')).toBe('rgb(255, 107, 74)');
    expect(await style('.modal-head h2', 'font-size')).toBe('21px');
    expect(await style('.colors .selected', 'box-shadow')).toBe('rgb(41, 53, 69) 0px 0px 0px 2px');
    expect(await style('.colors button:not(.selected)', 'box-shadow')).toBe(
      'rgb(223, 226, 230) 0px 0px 0px 1px',
    );
    expect(await style('.modal', 'animation-name')).toBe('modal');
    expect(await style('.backdrop', 'animation-name')).toBe('fade');
  });
});

describe('glyph boxes', () => {
  test('glyphs take the sizes of their places; a rule that sets only the width keeps 18 high', async () => {
    await openPage();
    const sizes = await page.evaluate(() =>
      Object.fromEntries(
        [
          '.brand > span svg',
          '.nav svg',
          '.side-heading button svg',
          '.side-footer svg',
          '.eyebrow svg',
          '.topbar .primary svg',
          '.toolbar > span svg',
          '.task.done .check svg',
          '.task-body em svg',
          '.edit svg',
        ].map((selector) => {
          // Computed sizes: the badge is turned and the check may be mid-animation.
          const style = getComputedStyle(document.querySelector(selector)!);
          return [selector, `${parseFloat(style.width)}x${parseFloat(style.height)}`];
        }),
      ),
    );
    expect(sizes).toEqual({
      '.brand > span svg': '18x18',
      '.nav svg': '18x18',
      '.side-heading button svg': '17x18',
      '.side-footer svg': '15x15',
      '.eyebrow svg': '14x18',
      '.topbar .primary svg': '18x18',
      '.toolbar > span svg': '15x18',
      '.task.done .check svg': '16x18',
      '.task-body em svg': '13x13',
      '.edit svg': '17x18',
    });
    const stroke = await page.evaluate(() =>
      ['.brand > span svg', '.nav svg'].map((s) =>
        document.querySelector(s)!.getAttribute('stroke-width'),
      ),
    );
    expect(stroke).toEqual(['3', '2']);
  });
});
