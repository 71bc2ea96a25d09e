import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { projectColors } from '../logic/palette';
import type { AppData } from '../logic/types';
import { FakeBridge, installBridge } from '../test-support/fake-bridge';
import { fakeFrames } from '../test-support/fake-frames';
import { App } from './app';
import { drawStartScreen } from './start-screen';

// A workspace from a file or a store that someone else wrote can hold anything in any text. What
// the page draws of it must stay text, and a colour must stay a colour.

let uninstall: (() => void) | undefined;
afterEach(() => {
  cleanup();
  uninstall?.();
  uninstall = undefined;
});

const beacon = 'http://127.0.0.1:18999/beacon.png';
const markup = `<img src="${beacon}" onerror="alert(1)"><a href="javascript:alert(1)">x</a>`;

/** One project in the crafted colour, with markup and links in every text. */
function craftedWorkspace(color: string): AppData {
  return {
    projects: [
      {
        id: 'p1',
        name: `Project ${markup}`,
        description: `<style>*{background:url(${beacon})}</style>`,
        color,
        createdAt: '2026-12-01T09:30:00.000Z',
      },
    ],
    tasks: [
      {
        id: 't1',
        projectId: 'p1',
        title: `Title ${markup}`,
        note: `[link](${beacon}) javascript:alert(1) ${markup}`,
        dueDate: '',
        priority: 'high',
        completed: false,
        createdAt: '2026-12-01T09:30:00.000Z',
        completedAt: null,
      },
    ],
  };
}

const craftedColors = [
  ['a url()', `url(${beacon})`],
  ['a colour with a declaration after it', '#ff6b4a; position: fixed; inset: 0; z-index: 9'],
  ['an expression()', 'expression(alert(1))'],
  ['a var() with a url() fallback', `var(--none, url(${beacon}))`],
  ['a closing style tag', `#ff6b4a</style><img src="${beacon}">`],
  ['a quote that would end the attribute', `#ff6b4a" onmouseover="alert(1)`],
] as const;

/** Everything the input could have added to the page, as the checks below look for it. */
function leaks(root: ParentNode): string[] {
  const found: string[] = [];
  for (const element of root.querySelectorAll('img, a, style, script, iframe, link')) {
    found.push(`<${element.tagName.toLowerCase()}>`);
  }
  for (const element of root.querySelectorAll('[style]')) {
    const style = element.getAttribute('style') ?? '';
    if (/url|position|expression|var\(|image-set|;.*;/i.test(style)) found.push(style);
  }
  for (const element of root.querySelectorAll('*')) {
    for (const attribute of element.getAttributeNames()) {
      if (attribute.startsWith('on')) found.push(attribute);
    }
  }
  return found;
}

/** The colours of the small squares that stand for the project. */
function squareColors(root: ParentNode): string[] {
  const squares = root.querySelectorAll<HTMLElement>(
    '.project > span, .task-body em > i, .eyebrow > i',
  );
  return [...squares].map((square) => square.style.background);
}

describe('a crafted project colour and crafted texts', () => {
  test.each(craftedColors)('drawn live: %s', async (_label, color) => {
    const workspace = craftedWorkspace(color);
    uninstall = installBridge(
      new FakeBridge({
        load_data: async () => JSON.parse(JSON.stringify(workspace)) as AppData,
        save_data: async () => null,
      }),
    );
    const frames = fakeFrames();
    render(<App afterFrame={frames.afterFrame} />);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    act(() => frames.draw());

    const root = document.getElementById('root') ?? document.body;
    expect(root.textContent).toContain(`Title ${markup}`);
    expect(leaks(root)).toEqual([]);
    const squares = squareColors(root);
    expect(squares.length).toBeGreaterThan(0);
    for (const square of squares) expect(square).toBe(projectColors[0]);
  });

  test.each(craftedColors)('drawn by the server renderer: %s', async (_label, color) => {
    const html = await drawStartScreen({ workspace: craftedWorkspace(color), viewHeight: 780 });
    // The input's texts are in the markup, escaped; its colour is in no style attribute.
    const styles = [...html.matchAll(/style="([^"]*)"/g)].map((match) => match[1]);
    expect(styles.filter((style) => style.startsWith('background'))).toEqual([
      `background:${projectColors[0]}`,
      `background:${projectColors[0]}`,
    ]);
    expect(styles.join(' ')).not.toMatch(/url|position|expression|var\(/);
    const root = document.createElement('div');
    root.innerHTML = html;
    expect(root.textContent).toContain(`Title ${markup}`);
    expect(leaks(root)).toEqual([]);
  });

  test('a stored colour that is a colour is drawn as stored', async () => {
    const html = await drawStartScreen({ workspace: craftedWorkspace('#3E8ED0'), viewHeight: 780 });
    expect(html).toContain('background:#3E8ED0');
  });
});
