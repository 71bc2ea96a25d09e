import { describe, expect, test } from 'vitest';
import { seedWorkspace } from './seed';

describe('seedWorkspace', () => {
  const now = new Date(2026, 6, 24, 10, 30);
  const seed = seedWorkspace(now);
  const T = now.toISOString();

  test('holds the three sample projects in the first three colours, all created at T', () => {
    expect(seed.projects).toEqual([
      {
        id: 'launch',
        name: 'Website launch',
        description: 'Everything needed for the new marketing site.',
        color: '#ff6b4a',
        createdAt: T,
      },
      {
        id: 'mobile',
        name: 'Mobile app',
        description: 'Plan and ship the first mobile release.',
        color: '#7c6df2',
        createdAt: T,
      },
      {
        id: 'ops',
        name: 'Operations',
        description: 'Internal improvements and recurring work.',
        color: '#32a981',
        createdAt: T,
      },
    ]);
  });

  test('holds the five sample tasks with due dates relative to the day it is built', () => {
    expect(seed.tasks.map((t) => [t.id, t.projectId, t.dueDate, t.priority, t.completed])).toEqual([
      ['t1', 'launch', '2026-07-24', 'high', false],
      ['t2', 'launch', '2026-07-25', 'medium', false],
      ['t3', 'launch', '2026-07-23', 'medium', true],
      ['t4', 'mobile', '2026-07-27', 'high', false],
      ['t5', 'ops', '2026-07-29', 'low', false],
    ]);
    expect(seed.tasks.map((t) => t.title)).toEqual([
      'Review final homepage copy',
      'Connect the contact form',
      'Confirm analytics events',
      'Map the onboarding flow',
      'Update monthly reporting template',
    ]);
    expect(seed.tasks.map((t) => t.note)).toEqual([
      'Check the positioning above the fold.',
      '',
      'Track demo requests and pricing clicks.',
      '',
      '',
    ]);
  });

  test('only the completed task has completedAt, and every timestamp is T', () => {
    expect(seed.tasks.every((t) => t.createdAt === T)).toBe(true);
    expect(seed.tasks.filter((t) => 'completedAt' in t).map((t) => [t.id, t.completedAt])).toEqual([
      ['t3', T],
    ]);
  });

  test('builds a new value each time', () => {
    const again = seedWorkspace(now);
    expect(again).toEqual(seed);
    expect(again.tasks).not.toBe(seed.tasks);
    expect(again.tasks[0]).not.toBe(seed.tasks[0]);
  });
});
