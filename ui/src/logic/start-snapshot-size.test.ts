import { readdirSync, readFileSync } from 'node:fs';
import { basename, resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import { task } from '../test-support/task';
import {
  startScreenMarkupFloor,
  startSnapshotFraming,
  startSnapshotLimit,
  startSnapshotMayFit,
  workspaceJsonFloor,
} from './start-snapshot-size';
import type { AppData } from './types';

/** The workspace as the store writes it: members in order, completedAt always present. */
function storedForm({ projects, tasks }: AppData): string {
  return JSON.stringify({
    projects: projects.map(({ id, name, description, color, createdAt }) => ({
      id,
      name,
      description,
      color,
      createdAt,
    })),
    tasks: tasks.map((t) => ({
      id: t.id,
      projectId: t.projectId,
      title: t.title,
      note: t.note,
      dueDate: t.dueDate,
      priority: t.priority,
      completed: t.completed,
      createdAt: t.createdAt,
      completedAt: t.completedAt ?? null,
    })),
  });
}

const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

const home = {
  id: 'p',
  name: 'Home',
  description: 'Around the house',
  color: '#3e8ed0',
  createdAt: '2026-07-01T00:00:00.000Z',
};

/** `workspace` with every text replaced by as many plain ASCII letters. */
function inPlainAscii({ projects, tasks }: AppData): AppData {
  const plain = <T extends object>(record: T): T =>
    Object.fromEntries(
      Object.entries(record).map(([key, value]) => [
        key,
        typeof value === 'string' ? 'x'.repeat(value.length) : value,
      ]),
    ) as T;
  return { projects: projects.map(plain), tasks: tasks.map(plain) };
}

const { steps } = JSON.parse(
  // The page's tests run from ui/; the fixtures live beside it, shared with the native tests.
  readFileSync(resolve(process.cwd(), '../contract/workspace-commands.json'), 'utf8'),
) as { steps: { reply?: AppData | null }[] };
const storedByTheNativeTests = steps.find((step) => step.reply && step.reply.tasks.length > 0)
  ?.reply as AppData;

describe('the least size of a workspace in its stored form', () => {
  test.each<[string, AppData]>([
    ['an empty workspace', { projects: [], tasks: [] }],
    ['one project, no tasks', { projects: [home], tasks: [] }],
    [
      'open and done tasks, with and without a completion time',
      {
        projects: [home, { ...home, id: 'q', name: 'Work' }],
        tasks: [
          task('open', { completedAt: null, dueDate: '2026-07-24', priority: 'high' }),
          task('done', { completed: true, completedAt: '2026-07-02T08:00:00.000Z' }),
          // The page keeps an open task without completedAt; the store writes null all the same.
          task('no completion time'),
          task('done without a time', { completed: true, completedAt: null, note: 'A note' }),
        ],
      },
    ],
  ])('is the exact size for plain ASCII texts: %s', (_label, workspace) => {
    expect(workspaceJsonFloor(workspace)).toBe(storedForm(workspace).length);
  });

  test.each<[string, AppData]>([
    ['texts stored by the native tests', storedByTheNativeTests],
    [
      'quotes, line ends, control characters and texts beyond ASCII',
      {
        projects: [{ ...home, name: 'Küche "oben"', description: '家\n\u0001' }],
        tasks: [task('t', { title: 'Tab\there \\ 😀', note: 'é'.repeat(50) })],
      },
    ],
  ])('never exceeds the stored bytes: %s', (_label, workspace) => {
    expect(workspace.tasks.length).toBeGreaterThan(0);
    const floor = workspaceJsonFloor(workspace);
    const bytes = utf8Bytes(storedForm(workspace));
    expect(floor).toBeLessThan(bytes);
    // Only what escapes and UTF-8 add is left out.
    expect(floor).toBe(storedForm(inPlainAscii(workspace)).length);
  });
});

describe('whether a start snapshot may be kept', () => {
  // A workspace of one task whose stored form takes `size` bytes, padded in its note.
  function storedSizeOf(size: number): AppData {
    const bare: AppData = { projects: [home], tasks: [task('t')] };
    const padding = size - storedForm(bare).length;
    const workspace = { projects: [home], tasks: [task('t', { note: 'n'.repeat(padding) })] };
    expect(storedForm(workspace).length).toBe(size);
    return workspace;
  }
  // The largest workspace whose snapshot the shell could keep, with the least screen drawn.
  const largest = startSnapshotLimit - startSnapshotFraming - startScreenMarkupFloor;

  test.each<[string, AppData, boolean]>([
    ['the seed-sized workspace', { projects: [home], tasks: [task('a'), task('b')] }, true],
    ['a workspace at the very limit', storedSizeOf(largest), true],
    ['one byte past it', storedSizeOf(largest + 1), false],
    ['a workspace of the limit alone', storedSizeOf(startSnapshotLimit), false],
  ])('%s', (_label, workspace, mayFit) => {
    expect(startSnapshotMayFit(workspace)).toBe(mayFit);
  });

  test('the limit is the one the shell keeps to', () => {
    // The header is looked up by its name, wherever the native headers' folders put it.
    const headers = resolve(process.cwd(), '../native/core/include');
    const found = readdirSync(headers, { recursive: true, encoding: 'utf8' }).filter(
      (path) => basename(path) === 'start_snapshot.h',
    );
    expect(found).toHaveLength(1);
    const header = readFileSync(resolve(headers, found[0]), 'utf8');
    const [, mebibytes] =
      /start_snapshot_limit = std::size_t\{(\d+)\} \* 1024 \* 1024;/.exec(header) ?? [];
    expect(Number(mebibytes) * 1024 * 1024).toBe(startSnapshotLimit);
  });
});
