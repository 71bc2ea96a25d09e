import { describe, expect, test } from 'vitest';
import { seedWorkspace } from '../logic/seed';
import type { AppData, Task } from '../logic/types';
import { slicedJson, type Slicing } from './sliced-json';

/** A slicing on a clock that moves `stepMs` at every reading; counts its pauses. */
function fakeSlicing(sliceMs: number, stepMs = 0) {
  let clock = 0;
  const slicing: Slicing & { pauses: number[] } = {
    /** The clock at each pause. */
    pauses: [],
    sliceMs,
    now: () => (clock += stepMs),
    nextTask: async () => {
      slicing.pauses.push(clock);
    },
  };
  return slicing;
}

const seed = seedWorkspace(new Date(2026, 6, 24));

function tasks(count: number, make: (i: number) => Partial<Task> = () => ({})): Task[] {
  return Array.from({ length: count }, (_, i) => ({
    ...seed.tasks[i % seed.tasks.length],
    id: `task-1765800000000-${100000 + i}`,
    title: `Follow up on item ${i}`,
    ...make(i),
  }));
}

function workspace(taskList: Task[]): { data: AppData } {
  return { data: { projects: seed.projects, tasks: taskList } };
}

const pair = '\u{1F600}';

const cases: { name: string; value: unknown }[] = [
  { name: 'no projects and no tasks', value: { data: { projects: [], tasks: [] } } },
  { name: 'no tasks', value: workspace([]) },
  { name: 'one task', value: workspace(tasks(1)) },
  { name: 'exactly the first run of tasks', value: workspace(tasks(16)) },
  { name: 'one task past the first run', value: workspace(tasks(17)) },
  { name: 'many tasks', value: workspace(tasks(3000)) },
  {
    name: 'unicode and surrogate pairs at every run border',
    value: workspace(
      tasks(400, (i) => ({
        title: `${pair}Zoë 日本 ${i}${pair}`,
        note: i % 2 ? pair.repeat(i % 50) : 'ﬀ\u0301',
      })),
    ),
  },
  {
    name: 'lone surrogates, which JSON writes escaped',
    value: workspace(tasks(40, (i) => ({ title: i % 2 ? '\ud83d' : 'x\ude00y' }))),
  },
  {
    name: 'quotes, backslashes and control characters',
    value: workspace(
      tasks(200, (i) => ({
        title: `"quoted" \\ back\\slash ${String.fromCharCode(i % 32)}`,
        note: 'tab\there\nline\r\u2028\u2029\u007f\u0000',
      })),
    ),
  },
  {
    name: 'completedAt absent, null and set',
    value: workspace(
      tasks(30, (i) => {
        const task: Partial<Task> = {
          completedAt: i % 3 === 0 ? null : '2026-12-02T10:00:00.000Z',
        };
        return task;
      }).map((task, i) => {
        if (i % 3 !== 1) return task;
        const open: Partial<Task> = { ...task };
        delete open.completedAt;
        return open as Task;
      }),
    ),
  },
  {
    name: 'one very long task among short ones',
    value: workspace(tasks(60, (i) => ({ note: i === 20 ? 'n'.repeat(200000) : '' }))),
  },
  {
    name: 'members JSON leaves out or changes',
    value: {
      data: {
        gone: undefined,
        fn: () => 1,
        sym: Symbol('s'),
        nan: NaN,
        inf: -Infinity,
        date: new Date(Date.UTC(2026, 11, 2)),
        list: [undefined, () => 1, Symbol('s'), null, , 0, -0, 1e21, 'a'], // eslint-disable-line no-sparse-arrays
        nested: { deeper: { deepest: [[], {}, [[[]]]] } },
        map: new Map([['a', 1]]),
        boxed: [new String('s'), new Number(2), new Boolean(false)],
      },
    },
  },
  {
    name: 'keys in the order JSON takes them',
    value: JSON.parse('{"b":1,"2":[1,2],"a":{"__proto__":[3],"1":"x","é":"y"},"0":[]}'),
  },
  {
    name: 'toJSON methods that depend on their key',
    value: {
      data: {
        member: { toJSON: (key: string) => `member at ${key}` },
        elements: Array.from({ length: 40 }, () => ({ toJSON: (key: string) => `element ${key}` })),
        later: [1, 2, 3],
      },
    },
  },
  { name: 'an array at the top', value: tasks(50) },
  { name: 'a string at the top', value: `top ${pair}` },
  { name: 'null at the top', value: null },
];

describe('slicedJson', () => {
  test.each(cases)('gives exactly what JSON.stringify gives: $name', async ({ value }) => {
    const expected = JSON.stringify(value);
    for (const slicing of [fakeSlicing(Infinity), fakeSlicing(0), fakeSlicing(4, 1)]) {
      expect((await slicedJson(value, slicing)).join('')).toBe(expected);
    }
  });

  test('a small workspace is written without a pause; a large one pauses between slices', async () => {
    const small = fakeSlicing(4, 0.001);
    await slicedJson(workspace(tasks(100)), small);
    expect(small.pauses).toEqual([]);

    // Each reading of the clock is a millisecond of work: no slice runs past its 4 ms by more
    // than the run of elements that used it up.
    const large = fakeSlicing(4, 1);
    const value = workspace(tasks(5000));
    const pieces = await slicedJson(value, large);
    expect(large.pauses.length).toBeGreaterThan(5);
    const slices = large.pauses.map((at, i) => at - (i === 0 ? 0 : large.pauses[i - 1]));
    expect(Math.max(...slices)).toBeLessThanOrEqual(5);
    // Never one string of it all: the bridge can send pieces as they are.
    expect(Math.max(...pieces.map((piece) => piece.length))).toBeLessThan(
      JSON.stringify(value).length / 4,
    );
  });

  test.each([
    {
      name: 'a value that contains itself',
      value: (() => {
        const data: Record<string, unknown> = { tasks: [] };
        data.self = data;
        return { data };
      })(),
    },
    {
      name: 'a task that contains the workspace',
      value: (() => {
        const value = workspace(tasks(30));
        (value.data.tasks[25] as unknown as Record<string, unknown>).back = value;
        return value;
      })(),
    },
    { name: 'a BigInt', value: { data: { tasks: [1n] } } },
  ])('refuses what JSON.stringify refuses: $name', async ({ value }) => {
    expect(() => JSON.stringify(value)).toThrow(TypeError);
    await expect(slicedJson(value, fakeSlicing(0))).rejects.toThrow(TypeError);
  });

  test('a value without a JSON text is refused rather than written as nothing', async () => {
    expect(JSON.stringify(undefined)).toBeUndefined();
    await expect(slicedJson(undefined, fakeSlicing(0))).rejects.toThrow(TypeError);
  });
});
