import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import { mergeWorkspaces } from './merge';
import type { AppData, Task } from './types';

interface MergeCase {
  name: string;
  base: AppData;
  stored: AppData;
  saved: AppData;
  merged: AppData;
}

const { cases } = JSON.parse(
  // The page's tests run from ui/; the cases live beside it, shared with the native merge's tests.
  readFileSync(resolve(process.cwd(), '../contract/merge-cases.json'), 'utf8'),
) as { cases: MergeCase[] };

function task(id: string, projectId: string, title: string): Task {
  return {
    id,
    projectId,
    title,
    note: '',
    dueDate: '',
    priority: 'medium',
    completed: false,
    createdAt: '2026-01-02T03:04:05.678Z',
  };
}

const project = {
  id: 'p-1',
  name: 'Home',
  description: '',
  color: '#ff7a59',
  createdAt: '2026-01-02T03:04:05.678Z',
};

describe('the merge shared with the native half', () => {
  test('has cases', () => {
    expect(cases.length).toBeGreaterThan(20);
  });

  test.each(cases)('$name', ({ base, stored, saved, merged }) => {
    const before = JSON.stringify({ base, stored, saved });
    expect(mergeWorkspaces(base, stored, saved)).toStrictEqual(merged);
    // None of the three workspaces is changed.
    expect(JSON.stringify({ base, stored, saved })).toBe(before);
  });
});

describe('mergeWorkspaces on the page', () => {
  test('a task with no completion time matches one whose time is null', () => {
    const open = task('t-1', 'p-1', 'Open');
    const base: AppData = { projects: [project], tasks: [open] };
    const stored: AppData = { projects: [project], tasks: [{ ...open, completedAt: null }] };
    const saved: AppData = { projects: [project], tasks: [{ ...open, title: 'Saved' }] };
    // The store's null is no change of completion: the task is the save's, not a merge of both.
    expect(mergeWorkspaces(base, stored, saved).tasks[0]).toBe(saved.tasks[0]);
  });

  test('a task reopened by the store loses its completion time in the merge', () => {
    const done = { ...task('t-1', 'p-1', 'Done'), completed: true, completedAt: '2026-12-18' };
    const reopened = task('t-1', 'p-1', 'Done');
    const base: AppData = { projects: [project], tasks: [done] };
    const stored: AppData = { projects: [project], tasks: [reopened] };
    const saved: AppData = { projects: [project], tasks: [{ ...done, note: 'Saved' }] };
    const [merged] = mergeWorkspaces(base, stored, saved).tasks;
    expect(merged).toStrictEqual({ ...reopened, note: 'Saved' });
    expect('completedAt' in merged).toBe(false);
  });

  test('records unchanged by the merge keep their objects', () => {
    const tasks = [task('t-1', 'p-1', 'One'), task('t-2', 'p-1', 'Two')];
    const base: AppData = { projects: [project], tasks };
    const stored: AppData = { projects: [project], tasks: [tasks[0], { ...tasks[1], note: 'N' }] };
    const saved: AppData = { projects: [{ ...project }], tasks };
    const merged = mergeWorkspaces(base, stored, saved);
    expect(merged.tasks[0]).toBe(tasks[0]);
    expect(merged.tasks[1]).toBe(stored.tasks[1]);
    expect(merged.projects[0]).toBe(saved.projects[0]);
  });

  test('fifty thousand tasks with changes on both sides keep every change', () => {
    const tasks: Task[] = [];
    for (let i = 0; i < 50000; i += 1) tasks.push(task(`t-${i}`, 'p-1', `Task number ${i}`));
    const base: AppData = { projects: [project], tasks };
    const stored: AppData = {
      projects: [project],
      tasks: tasks
        .filter((_, i) => i !== 200)
        .map((t, i) => (i === 100 ? { ...t, title: 'S' } : t)),
    };
    const saved: AppData = {
      projects: [project],
      tasks: [
        ...tasks.map((t, i) => (i === 300 ? { ...t, completed: true, completedAt: 'now' } : t)),
        task('t-new', 'p-1', 'New'),
      ],
    };
    const merged = mergeWorkspaces(base, stored, saved).tasks;
    expect(merged).toHaveLength(50000);
    expect(merged[100].title).toBe('S');
    expect(merged[200].id).toBe('t-201');
    expect(merged[299].completed).toBe(true);
    expect(merged.at(-1)?.id).toBe('t-new');
  });
});
