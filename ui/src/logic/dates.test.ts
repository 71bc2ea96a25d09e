import { describe, expect, test } from 'vitest';
import { dayFromToday, dueLabel, isOverdue, localDateOf } from './dates';
import type { Task } from './types';

const now = new Date(2026, 6, 24, 9, 15); // 24 July 2026, local time

function task(fields: Partial<Task>): Task {
  return {
    id: 't',
    projectId: 'p',
    title: 'T',
    note: '',
    dueDate: '',
    priority: 'medium',
    completed: false,
    createdAt: '2026-07-01T00:00:00.000Z',
    ...fields,
  };
}

describe('localDateOf', () => {
  test('pads month, day and year to the YYYY-MM-DD form', () => {
    expect(localDateOf(new Date(987, 0, 5, 8))).toBe('0987-01-05');
    expect(localDateOf(new Date(2026, 10, 30, 23, 59))).toBe('2026-11-30');
  });
});

describe('dueLabel in en-US', () => {
  test.each([
    { date: '2026-07-24', want: 'Today' },
    { date: '2026-07-25', want: 'Tomorrow' },
    { date: '2026-07-23', want: 'Jul 23' },
    { date: '2026-07-26', want: 'Jul 26' },
    { date: '2027-01-02', want: 'Jan 2' },
    { date: '2019-12-31', want: 'Dec 31' },
  ])('$date reads $want', ({ date, want }) => {
    expect(dueLabel(date, now, 'en-US')).toBe(want);
  });

  test('a malformed stored date shows as it is instead of "Invalid Date"', () => {
    expect(dueLabel('soon', now, 'en-US')).toBe('soon');
  });

  test('follows the clock: a label made after midnight names the new day', () => {
    const beforeMidnight = new Date(2026, 6, 24, 23, 59);
    const afterMidnight = new Date(2026, 6, 25, 0, 1);
    expect(dueLabel('2026-07-25', beforeMidnight, 'en-US')).toBe('Tomorrow');
    expect(dueLabel('2026-07-25', afterMidnight, 'en-US')).toBe('Today');
    expect(dayFromToday(0, afterMidnight)).toBe('2026-07-25');
  });
});

describe('isOverdue', () => {
  const today = '2026-07-24';
  test.each([
    { name: 'open, due yesterday', fields: { dueDate: '2026-07-23' }, want: true },
    { name: 'open, due last year', fields: { dueDate: '2025-12-31' }, want: true },
    { name: 'open, due today', fields: { dueDate: today }, want: false },
    { name: 'open, due tomorrow', fields: { dueDate: '2026-07-25' }, want: false },
    { name: 'open, no due date', fields: { dueDate: '' }, want: false },
    {
      name: 'completed, due yesterday',
      fields: { dueDate: '2026-07-23', completed: true },
      want: false,
    },
  ])('$name: $want', ({ fields, want }) => {
    expect(isOverdue(task(fields), today)).toBe(want);
  });

  test('reopening a late task makes it overdue again', () => {
    const late = task({ dueDate: '2026-07-01', completed: true });
    expect(isOverdue(late, today)).toBe(false);
    expect(isOverdue({ ...late, completed: false }, today)).toBe(true);
  });
});
