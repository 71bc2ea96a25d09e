import { describe, expect, test } from 'vitest';
import { makeId } from './ids';

describe('makeId', () => {
  test('is prefix, milliseconds and six base-36 characters joined by hyphens', () => {
    const before = Date.now();
    const id = makeId('task');
    const after = Date.now();
    const match = /^task-(\d+)-([0-9a-z]{6})$/.exec(id);
    expect(match).not.toBeNull();
    const ms = Number(match![1]);
    expect(ms).toBeGreaterThanOrEqual(before);
    expect(ms).toBeLessThanOrEqual(after);
  });

  test('two made in the same millisecond differ only in the random part', () => {
    const a = makeId('project', 1784851200123);
    const b = makeId('project', 1784851200123);
    expect(a.slice(0, -6)).toBe('project-1784851200123-');
    expect(b.slice(0, -6)).toBe(a.slice(0, -6));
    expect(a).not.toBe(b);
  });

  test.each([
    { name: 'a fraction with a long expansion', draws: [0.123456789], want: '4fzzzx' },
    { name: 'a fraction with a short expansion draws again', draws: [0.5, 0.25], want: 'i9' },
    { name: 'zero draws again', draws: [0, 0.123456789], want: '4fzzzx' },
  ])('$name', ({ draws, want }) => {
    const queue = [...draws];
    const id = makeId('task', 7, () => queue.shift() ?? 0.75);
    const tail = id.split('-')[2];
    expect(tail).toHaveLength(6);
    expect(tail.startsWith(want)).toBe(true);
  });
});
