import { dayFromToday } from './dates';
import { projectColors } from './palette';
import type { AppData } from './types';

/** The sample workspace of a first run, with due dates relative to `now`. */
export function seedWorkspace(now: Date = new Date()): AppData {
  const createdAt = now.toISOString();
  const day = (n: number) => dayFromToday(n, now);
  return {
    projects: [
      {
        id: 'launch',
        name: 'Website launch',
        description: 'Everything needed for the new marketing site.',
        color: projectColors[0],
        createdAt,
      },
      {
        id: 'mobile',
        name: 'Mobile app',
        description: 'Plan and ship the first mobile release.',
        color: projectColors[1],
        createdAt,
      },
      {
        id: 'ops',
        name: 'Operations',
        description: 'Internal improvements and recurring work.',
        color: projectColors[2],
        createdAt,
      },
    ],
    tasks: [
      {
        id: 't1',
        projectId: 'launch',
        title: 'Review final homepage copy',
        note: 'Check the positioning above the fold.',
        dueDate: day(0),
        priority: 'high',
        completed: false,
        createdAt,
      },
      {
        id: 't2',
        projectId: 'launch',
        title: 'Connect the contact form',
        note: '',
        dueDate: day(1),
        priority: 'medium',
        completed: false,
        createdAt,
      },
      {
        id: 't3',
        projectId: 'launch',
        title: 'Confirm analytics events',
        note: 'Track demo requests and pricing clicks.',
        dueDate: day(-1),
        priority: 'medium',
        completed: true,
        createdAt,
        completedAt: createdAt,
      },
      {
        id: 't4',
        projectId: 'mobile',
        title: 'Map the onboarding flow',
        note: '',
        dueDate: day(3),
        priority: 'high',
        completed: false,
        createdAt,
      },
      {
        id: 't5',
        projectId: 'ops',
        title: 'Update monthly reporting template',
        note: '',
        dueDate: day(5),
        priority: 'low',
        completed: false,
        createdAt,
      },
    ],
  };
}
