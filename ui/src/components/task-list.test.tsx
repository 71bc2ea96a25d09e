import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Task } from '../logic/types';
import { task } from '../test-support/task';
import { TaskList, windowingThreshold, type TaskListProps } from './task-list';

// The page's layout is not computed here: sizes come from a size observer the test drives,
// and the list's place in the work area from a stubbed bounding box that moves as the work
// area scrolls.

/** Size observers that report only when a test says so. */
class TestResizeObserver {
  static live = new Set<TestResizeObserver>();
  readonly observed = new Set<Element>();
  constructor(private readonly callback: ResizeObserverCallback) {
    TestResizeObserver.live.add(this);
  }
  observe(element: Element) {
    this.observed.add(element);
  }
  unobserve(element: Element) {
    this.observed.delete(element);
  }
  disconnect() {
    this.observed.clear();
  }
  /** Reports a new height for `element` to every observer watching it. */
  static report(element: Element, height: number) {
    const entry = {
      target: element,
      contentRect: { height },
      borderBoxSize: [{ blockSize: height, inlineSize: 800 }],
    } as unknown as ResizeObserverEntry;
    act(() => {
      for (const observer of TestResizeObserver.live) {
        if (observer.observed.has(element)) {
          observer.callback([entry], observer as unknown as ResizeObserver);
        }
      }
    });
  }
}

const rowHeight = 72;
let workArea: HTMLElement;
/** How far down the work area's content the list begins. */
let listOffset = 0;

beforeEach(() => {
  vi.stubGlobal('ResizeObserver', TestResizeObserver);
  workArea = document.createElement('main');
  document.body.append(workArea);
  listOffset = 0;
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (
    this: HTMLElement,
  ) {
    const top = this.classList.contains('tasks') ? listOffset - workArea.scrollTop : 0;
    return new DOMRect(0, top, 800, 0);
  });
});

afterEach(() => {
  cleanup();
  workArea.remove();
  TestResizeObserver.live.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function makeTasks(count: number): Task[] {
  return Array.from({ length: count }, (_, i) => task(`Task-${i}`, { title: `Task ${i}` }));
}

function props(tasks: Task[]): TaskListProps {
  return {
    tasks,
    projects: [],
    showProjectChips: false,
    today: '2030-01-01',
    poppedTaskId: null,
    displayKey: 'all',
    scrollElement: workArea,
    toggleTask: vi.fn(),
    openTaskDialog: vi.fn(),
  };
}

const list = () => document.querySelector<HTMLElement>('.tasks')!;
const rows = () => [...document.querySelectorAll<HTMLElement>('.tasks .task')];
/** The list positions of the rendered rows, read from their titles "Task <n>". */
const shownIndexes = () =>
  rows().map((row) => Number(row.querySelector('.task-body b')!.textContent!.split(' ')[1]));
const px = (value: string) => Number(value.replace('px', '') || 0);

/** Checks that the rendered rows are a run of the list that covers rows `first` to `last`. */
function expectWindowOver(first: number, last: number, count: number, height = rowHeight) {
  const shown = shownIndexes();
  expect(shown).toEqual(Array.from({ length: shown.length }, (_, i) => shown[0] + i));
  expect(shown[0]).toBeLessThanOrEqual(first);
  expect(shown.at(-1)).toBeGreaterThanOrEqual(Math.min(last, count - 1));
  // A window, not the list: a screenful and a few rows either side.
  expect(shown.length).toBeLessThan(last - first + 1 + 20);
  // The rows outside it keep their space above and below.
  expect(px(list().style.paddingTop)).toBe(shown[0] * height);
  expect(px(list().style.paddingBottom)).toBe((count - 1 - shown.at(-1)!) * height);
}

async function scrollTo(top: number) {
  workArea.scrollTop = top;
  await act(async () => {
    workArea.dispatchEvent(new Event('scroll'));
  });
}

/** Lets the animation frame run that reads the list's place in the work area. */
async function nextFrame() {
  await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
}

describe('a long list', () => {
  const count = 10_000;
  const viewRows = Math.ceil(window.innerHeight / rowHeight);

  test('renders only the rows in view from the first render, with the space of the rest', () => {
    render(<TaskList {...props(makeTasks(count))} />);
    expect(list().getAttribute('role')).toBe('list');
    expect(rows().every((row) => row.getAttribute('role') === 'listitem')).toBe(true);
    expectWindowOver(0, viewRows - 1, count);
  });

  test('a list that comes before its work area shows the top rows at once, then follows it', async () => {
    // As in the workspace's first render, where the work area is not in the page yet.
    const { rerender } = render(<TaskList {...props(makeTasks(count))} scrollElement={null} />);
    expectWindowOver(0, viewRows - 1, count);
    rerender(<TaskList {...props(makeTasks(count))} />);
    await scrollTo(2000 * rowHeight);
    expectWindowOver(2000, 2000 + viewRows - 1, count);
  });

  test('a work area already scrolled shows its rows from the first render', () => {
    workArea.scrollTop = 4000 * rowHeight;
    render(<TaskList {...props(makeTasks(count))} />);
    expectWindowOver(4000, 4000 + viewRows - 1, count);
  });

  test('scrolling moves the window, down to the last row', async () => {
    render(<TaskList {...props(makeTasks(count))} />);
    await scrollTo(5000 * rowHeight + 30);
    expectWindowOver(5000, 5000 + viewRows, count);
    expect(shownIndexes()).not.toContain(0);
    await scrollTo(count * rowHeight - window.innerHeight);
    expectWindowOver(count - viewRows, count - 1, count);
    await scrollTo(0);
    expectWindowOver(0, viewRows - 1, count);
  });

  test('follows the size of the work area', async () => {
    render(<TaskList {...props(makeTasks(count))} />);
    TestResizeObserver.report(workArea, 30 * rowHeight);
    expectWindowOver(0, 29, count);
    TestResizeObserver.report(workArea, 2 * rowHeight);
    expect(rows().length).toBeLessThan(viewRows);
    expectWindowOver(0, 1, count);
  });

  test('takes the row height from a rendered row', async () => {
    render(<TaskList {...props(makeTasks(count))} />);
    TestResizeObserver.report(rows()[0], 2 * rowHeight);
    await scrollTo(3000 * 2 * rowHeight);
    expectWindowOver(
      3000,
      3000 + Math.ceil(window.innerHeight / (2 * rowHeight)) - 1,
      count,
      2 * rowHeight,
    );
  });

  test('counts the content above the list in the work area', async () => {
    render(<TaskList {...props(makeTasks(count))} />);
    // The list begins 10 rows down the work area's content.
    listOffset = 10 * rowHeight;
    await nextFrame();
    await scrollTo(listOffset + 100 * rowHeight);
    expectWindowOver(100, 100 + viewRows - 1, count);
  });

  test('a new list of the same length, as after a toggle, keeps the window where it was', async () => {
    const tasks = makeTasks(count);
    const { rerender } = render(<TaskList {...props(tasks)} />);
    await scrollTo(2000 * rowHeight);
    const before = { paddingTop: list().style.paddingTop, rows: rows().length };
    const toggled = [
      ...tasks.slice(0, 2000),
      ...tasks.slice(2001),
      { ...tasks[2000], completed: true },
    ];
    rerender(<TaskList {...props(toggled)} />);
    // The same places in the list are shown; the toggled task's place is taken by the next.
    expect({ paddingTop: list().style.paddingTop, rows: rows().length }).toEqual(before);
    expect(shownIndexes()).not.toContain(2000);
    expect(shownIndexes()).toContain(2001);
    expect(workArea.scrollTop).toBe(2000 * rowHeight);
  });

  test('a list that becomes shorter than the scrolled offset shows its last rows', async () => {
    const { rerender } = render(<TaskList {...props(makeTasks(count))} />);
    await scrollTo(8000 * rowHeight);
    const shorter = makeTasks(windowingThreshold + 20);
    rerender(<TaskList {...props(shorter)} />);
    expect(shownIndexes().at(-1)).toBe(shorter.length - 1);
    expect(px(list().style.paddingBottom)).toBe(0);
  });
});

test(`a list of up to ${windowingThreshold} rows renders every row, without padding`, () => {
  render(<TaskList {...props(makeTasks(windowingThreshold))} />);
  expect(shownIndexes()).toEqual(Array.from({ length: windowingThreshold }, (_, i) => i));
  expect(list().style.paddingTop).toBe('');
});
