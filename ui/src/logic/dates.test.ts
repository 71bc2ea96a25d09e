import { describe, expect, test } from 'vitest';
import {
  compareDueDates,
  dayFromToday,
  dueLabel,
  isOverdue,
  localDateOf,
  sortDueDates,
} from './dates';
import { task } from '../test-support/task';

const now = new Date(2026, 6, 24, 9, 15); // 24 July 2026, local time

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

  test.each([
    { date: '2024-02-29', want: 'Feb 29', why: 'a leap day' },
    { date: '0096-02-29', want: 'Feb 29', why: 'a leap day of the first century' },
    { date: '10000-01-01', want: 'Jan 1', why: 'a five-digit year' },
    { date: '2026-02-31', want: '2026-02-31', why: 'a day past the month end' },
    { date: '2025-02-29', want: '2025-02-29', why: 'a leap day of a common year' },
    { date: '0100-02-29', want: '0100-02-29', why: 'a leap day of year 100, no leap year' },
    { date: '2026-13-01', want: '2026-13-01', why: 'month 13' },
    { date: '2026-00-10', want: '2026-00-10', why: 'month 0' },
    { date: '2026-07-00', want: '2026-07-00', why: 'day 0' },
    { date: '2026-7-1', want: '2026-7-1', why: 'an unpadded month and day' },
    { date: '02026-07-01', want: '02026-07-01', why: 'a year with a leading zero' },
    { date: '275760-12-31', want: '275760-12-31', why: 'a day past the last one a clock holds' },
    { date: ' 2026-07-01', want: ' 2026-07-01', why: 'a leading space' },
    { date: 'soon', want: 'soon', why: 'no date at all' },
  ])('$date reads $want: $why', ({ date, want }) => {
    expect(dueLabel(date, now, 'en-US')).toBe(want);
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
    { name: 'open, due in a five-digit year', fields: { dueDate: '10000-01-01' }, want: false },
    { name: 'open, due in the year 987', fields: { dueDate: '0987-01-05' }, want: true },
    { name: 'open, due on a day past a month end', fields: { dueDate: '2026-02-31' }, want: true },
    { name: 'open, due on a text that is no date', fields: { dueDate: '1st May' }, want: false },
  ])('$name: $want', ({ fields, want }) => {
    expect(isOverdue(task('t', fields), today)).toBe(want);
  });

  test('reopening a late task makes it overdue again', () => {
    const late = task('t', { dueDate: '2026-07-01', completed: true });
    expect(isOverdue(late, today)).toBe(false);
    expect(isOverdue({ ...late, completed: false }, today)).toBe(true);
  });
});

describe('compareDueDates', () => {
  test.each([
    { a: '2026-07-23', b: '2026-07-24', want: -1 },
    { a: '2026-07-24', b: '2026-07-24', want: 0 },
    { a: '2027-01-01', b: '2026-12-31', want: 1 },
    { a: '9999-12-31', b: '10000-01-01', want: -1 },
    { a: '10000-01-01', b: '2026-07-24', want: 1 },
    { a: '0987-01-05', b: '2026-07-24', want: -1 },
    { a: '2026-02-31', b: '2026-03-01', want: -1 },
    { a: '10000-01-01', b: '9999', want: -1 },
    { a: '275760-01-01', b: 'soon', want: -1 },
    { a: '2026-7-1', b: '2026-07-24', want: 1 },
    { a: '9999', b: 'soon', want: -1 },
    { a: '02026-07-01', b: '2026-07-01', want: 1 },
  ])('$a against $b gives $want', ({ a, b, want }) => {
    expect(Math.sign(compareDueDates(a, b))).toBe(want);
    expect(Math.sign(compareDueDates(b, a))).toBe(-want || 0);
  });
});

test('sortDueDates puts distinct due dates in the order of compareDueDates', () => {
  const dates = [
    'soon',
    '10000-01-01',
    '2026-07-24',
    '9999',
    '100000-01-01',
    '0987-01-05',
    '2026-7-1',
    '20000-01-01',
    '9999-12-31',
    '02026-07-01',
    '',
  ];
  const want = [
    '0987-01-05',
    '2026-07-24',
    '9999-12-31',
    '10000-01-01',
    '20000-01-01',
    '100000-01-01',
    '',
    '02026-07-01',
    '2026-7-1',
    '9999',
    'soon',
  ];
  expect(sortDueDates(dates)).toEqual(want);
  expect([...dates].sort(compareDueDates)).toEqual(want);
});
