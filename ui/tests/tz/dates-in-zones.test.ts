// Date helpers under fixed clocks in several time zones. Node follows a change of
// process.env.TZ at once, so each block sets its zone before it builds any Date.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { dayFromToday, dueLabel, localDateOf } from '../../src/logic/dates';
import { seedWorkspace } from '../../src/logic/seed';

const originalZone = process.env.TZ;

function inZone(zone: string) {
  beforeAll(() => {
    process.env.TZ = zone;
  });
  afterAll(() => {
    process.env.TZ = originalZone;
  });
}

/** A local wall-clock time in the current zone. */
function local(year: number, month: number, day: number, hour = 12, minute = 0): Date {
  return new Date(year, month - 1, day, hour, minute);
}

describe.each(['UTC', 'Europe/Berlin', 'America/Los_Angeles', 'Pacific/Auckland'])(
  'calendar roll-over in %s',
  (zone) => {
    inZone(zone);
    test.each([
      { name: 'back from 1 March in a leap year', now: [2024, 3, 1], n: -1, want: '2024-02-29' },
      { name: 'back from 1 March in a common year', now: [2023, 3, 1], n: -1, want: '2023-02-28' },
      { name: 'forward from 31 December', now: [2025, 12, 31], n: 1, want: '2026-01-01' },
      { name: 'back from 1 January', now: [2026, 1, 1], n: -1, want: '2025-12-31' },
      { name: 'forward across a month end', now: [2026, 4, 29], n: 5, want: '2026-05-04' },
      { name: 'zero is today', now: [2026, 7, 24], n: 0, want: '2026-07-24' },
    ])('$name', ({ now, n, want }) => {
      const [y, m, d] = now;
      for (const hour of [0, 12, 23]) {
        expect(dayFromToday(n, local(y, m, d, hour, 30))).toBe(want);
      }
    });
  },
);

describe('an instant shortly after local midnight east of UTC (Asia/Tokyo)', () => {
  inZone('Asia/Tokyo');
  test('belongs to the new local day while the UTC day is still the previous one', () => {
    const instant = new Date('2026-03-14T15:30:00.000Z'); // 00:30 on 15 March in Tokyo
    expect(instant.toISOString().slice(0, 10)).toBe('2026-03-14');
    expect(localDateOf(instant)).toBe('2026-03-15');
    expect(dayFromToday(0, instant)).toBe('2026-03-15');
    expect(dueLabel('2026-03-15', instant, 'en-US')).toBe('Today');
  });

  test('the seed built at that moment is due on the local days', () => {
    const seed = seedWorkspace(new Date('2026-03-14T15:30:00.000Z'));
    expect(seed.tasks.map((task) => task.dueDate)).toEqual([
      '2026-03-15',
      '2026-03-16',
      '2026-03-14',
      '2026-03-18',
      '2026-03-20',
    ]);
  });
});

describe('daylight-saving changes (America/New_York)', () => {
  inZone('America/New_York');
  // Stepping by 24-hour multiples goes wrong around these nights; calendar days do not.
  test.each([
    {
      name: 'late evening before the spring change',
      at: [2026, 3, 7, 23, 30],
      n: 1,
      want: '2026-03-08',
    },
    {
      name: 'after midnight on the autumn change day',
      at: [2026, 11, 1, 0, 30],
      n: 1,
      want: '2026-11-02',
    },
    { name: 'a week across the spring change', at: [2026, 3, 4, 23, 45], n: 7, want: '2026-03-11' },
    { name: 'back across the autumn change', at: [2026, 11, 2, 23, 30], n: -1, want: '2026-11-01' },
  ])('$name', ({ at, n, want }) => {
    const [y, m, d, h, min] = at;
    expect(dayFromToday(n, local(y, m, d, h, min))).toBe(want);
  });

  test('the short day itself still labels as Today and Tomorrow', () => {
    const now = local(2026, 3, 8, 0, 15);
    expect(dueLabel('2026-03-08', now, 'en-US')).toBe('Today');
    expect(dueLabel('2026-03-09', now, 'en-US')).toBe('Tomorrow');
  });
});

describe('dueLabel far west of UTC (Pacific/Pago_Pago)', () => {
  inZone('Pacific/Pago_Pago');
  test('formats the local day, not the UTC day of local midnight', () => {
    expect(dueLabel('2026-07-24', local(2026, 7, 1), 'en-US')).toBe('Jul 24');
  });
});
