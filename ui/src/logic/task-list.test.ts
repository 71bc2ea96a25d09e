import { describe, expect, test } from 'vitest';
import {
  deriveTaskList,
  compareTasks,
  openCounts,
  orderTasks,
  orderVisible,
  percentDone,
  selectView,
  visibleOf,
} from './task-list';
import type { AppData, StatusFilter, Task } from './types';

function task(id: string, fields: Partial<Task> = {}): Task {
  return {
    id,
    projectId: 'a',
    title: id,
    note: '',
    dueDate: '',
    priority: 'medium',
    completed: false,
    createdAt: '2026-07-01T00:00:00.000Z',
    ...fields,
  };
}

const ids = (tasks: Task[]) => tasks.map((t) => t.id);

describe('percentDone', () => {
  test.each([
    { done: 0, total: 0, want: 0 },
    { done: 1, total: 8, want: 13 },
    { done: 1, total: 3, want: 33 },
    { done: 2, total: 3, want: 67 },
    { done: 1, total: 4, want: 25 },
    { done: 3, total: 8, want: 38 },
    { done: 1, total: 200, want: 1 },
    { done: 1, total: 201, want: 0 },
    { done: 5, total: 5, want: 100 },
  ])('$done of $total is $want', ({ done, total, want }) => {
    expect(percentDone(done, total)).toBe(want);
  });
});

describe('ordering', () => {
  test.each([
    {
      name: 'open before completed, whatever the dates',
      tasks: [
        task('done-early', { completed: true, dueDate: '2020-01-01' }),
        task('open-late', { dueDate: '2030-01-01' }),
      ],
      want: ['open-late', 'done-early'],
    },
    {
      name: 'by due date within a group',
      tasks: [
        task('c', { dueDate: '2026-07-26' }),
        task('a', { dueDate: '2026-07-24' }),
        task('b', { dueDate: '2026-07-25' }),
      ],
      want: ['a', 'b', 'c'],
    },
    {
      name: 'undated after every dated task',
      tasks: [task('undated'), task('far', { dueDate: '2999-12-31' })],
      want: ['far', 'undated'],
    },
    {
      name: 'ties keep workspace order (newest first)',
      tasks: [
        task('new', { dueDate: '2026-07-24' }),
        task('old', { dueDate: '2026-07-24' }),
        task('u1'),
        task('u2'),
      ],
      want: ['new', 'old', 'u1', 'u2'],
    },
    {
      name: 'by day whatever the length of the year; undated after every dated task',
      tasks: [
        task('undated'),
        task('y10000', { dueDate: '10000-01-01' }),
        task('y9999', { dueDate: '9999-12-31' }),
        task('y2026', { dueDate: '2026-07-24' }),
      ],
      want: ['y2026', 'y9999', 'y10000', 'undated'],
    },
    {
      name: 'a text that is no date after every date',
      tasks: [task('text', { dueDate: '1st May' }), task('dated', { dueDate: '2026-07-24' })],
      want: ['dated', 'text'],
    },
    {
      name: 'completed group ordered the same way',
      tasks: [
        task('d2', { completed: true }),
        task('d1', { completed: true, dueDate: '2026-01-01' }),
      ],
      want: ['d1', 'd2'],
    },
  ])('$name', ({ tasks, want }) => {
    expect(ids(orderVisible(tasks, 'all', ''))).toEqual(want);
  });

  test.each([
    { name: 'all view', view: 'all' },
    { name: 'project view', view: 'a' },
  ])('grouped ordering matches a stable sort: $name', ({ view }) => {
    const dates = [
      '',
      '2026-07-24',
      '2026-07-23',
      '9999',
      '2026-08-01',
      '2026-7-1',
      '10000-01-01',
      '9999-12-31',
      '2026-02-31',
      'soon',
    ];
    const tasks = Array.from({ length: 300 }, (_, i) =>
      task(`t${i}`, {
        projectId: i % 2 ? 'a' : 'b',
        dueDate: dates[(i * 7) % dates.length],
        completed: i % 3 === 0,
      }),
    );
    const viewTasks = view === 'all' ? tasks : tasks.filter((t) => t.projectId === view);
    expect(ids(orderTasks(viewTasks))).toEqual(ids([...viewTasks].sort(compareTasks)));
  });

  test('does not reorder the list it was given', () => {
    const tasks = [task('b', { dueDate: '2026-07-26' }), task('a', { dueDate: '2026-07-24' })];
    orderVisible(tasks, 'all', '');
    expect(ids(tasks)).toEqual(['b', 'a']);
  });
});

describe('filtering', () => {
  const tasks = [
    task('plan', { title: 'Plan the launch', note: 'Draft ÉTÉ agenda' }),
    task('ship', { title: 'Ship it', note: 'after review', completed: true }),
    task('straße', { title: 'Fix STRASSE sign', note: '' }),
    task('greek', { title: 'ΟΔΥΣΣΕΥΣ notes', note: '' }),
  ];

  test.each<{ name: string; status: StatusFilter; search: string; want: string[] }>([
    {
      name: 'all shows everything',
      status: 'all',
      search: '',
      want: ['plan', 'straße', 'greek', 'ship'],
    },
    {
      name: 'active drops completed',
      status: 'active',
      search: '',
      want: ['plan', 'straße', 'greek'],
    },
    { name: 'completed keeps only completed', status: 'completed', search: '', want: ['ship'] },
    { name: 'search in the title, any case', status: 'all', search: 'LAUNCH', want: ['plan'] },
    { name: 'search in the note only', status: 'all', search: 'review', want: ['ship'] },
    {
      name: 'search across the title-note space',
      status: 'all',
      search: 'launch draft',
      want: ['plan'],
    },
    { name: 'query is trimmed', status: 'all', search: '  ship  ', want: ['ship'] },
    {
      name: 'spaces only filter nothing',
      status: 'all',
      search: '   ',
      want: ['plan', 'straße', 'greek', 'ship'],
    },
    {
      name: 'Unicode lower case of accented capitals',
      status: 'all',
      search: 'été',
      want: ['plan'],
    },
    {
      name: 'Unicode lower case of Greek capitals, final sigma included',
      status: 'all',
      search: 'οδυσσευς notes',
      want: ['greek'],
    },
    { name: 'status and search combine', status: 'active', search: 'ship', want: [] },
    { name: 'no title-note run across tasks', status: 'all', search: 'agenda ship', want: [] },
  ])('$name', ({ status, search, want }) => {
    expect(ids(orderVisible(tasks, status, search))).toEqual(want);
  });

  test('a task edited into a new object is searched by its new text', () => {
    const before = task('x', { title: 'alpha' });
    expect(ids(orderVisible([before], 'all', 'alpha'))).toEqual(['x']);
    const after = { ...before, title: 'beta' };
    expect(ids(orderVisible([after], 'all', 'alpha'))).toEqual([]);
    expect(ids(orderVisible([after], 'all', 'beta'))).toEqual(['x']);
  });
});

describe('deriveTaskList', () => {
  const today = '2026-07-24';
  const workspace: AppData = {
    projects: [
      { id: 'a', name: 'A', description: '', color: '#ff6b4a', createdAt: '' },
      { id: 'b', name: 'B', description: 'Bee', color: '#7c6df2', createdAt: '' },
    ],
    tasks: [
      task('a1', { projectId: 'a', dueDate: today }),
      task('a2', { projectId: 'a', dueDate: today, completed: true }),
      task('a3', { projectId: 'a', dueDate: '2026-07-20' }),
      task('b1', { projectId: 'b', dueDate: today }),
      task('b2', { projectId: 'b', completed: true }),
    ],
  };

  test('the all view counts every task; due today ignores completed ones', () => {
    const figures = deriveTaskList(workspace, 'all', 'all', '', today);
    expect(figures.selectedProject).toBeUndefined();
    expect(figures.viewTasks).toHaveLength(5);
    expect([
      figures.doneCount,
      figures.openCount,
      figures.percentDone,
      figures.dueTodayCount,
    ]).toEqual([2, 3, 40, 2]);
    expect(ids(figures.visibleTasks)).toEqual(['a3', 'a1', 'b1', 'a2', 'b2']);
  });

  test('status filter and search change the list, never the figures', () => {
    const figures = deriveTaskList(workspace, 'all', 'active', 'b1', today);
    expect(ids(figures.visibleTasks)).toEqual(['b1']);
    expect(figures.viewTasks).toHaveLength(5);
    expect([figures.doneCount, figures.openCount, figures.dueTodayCount]).toEqual([2, 3, 2]);
  });

  test('a project view takes only that project, in workspace order', () => {
    const figures = deriveTaskList(workspace, 'b', 'all', '', today);
    expect(figures.selectedProject?.name).toBe('B');
    expect(ids(figures.viewTasks)).toEqual(['b1', 'b2']);
    expect([
      figures.doneCount,
      figures.openCount,
      figures.percentDone,
      figures.dueTodayCount,
    ]).toEqual([1, 1, 50, 1]);
  });

  test('"today" is an input: the next day no task is due today', () => {
    expect(deriveTaskList(workspace, 'all', 'all', '', '2026-07-25').dueTodayCount).toBe(0);
  });

  test('an empty workspace gives zeros', () => {
    const figures = deriveTaskList({ projects: [], tasks: [] }, 'all', 'all', '', today);
    expect(figures).toMatchObject({ doneCount: 0, openCount: 0, percentDone: 0, dueTodayCount: 0 });
    expect(figures.visibleTasks).toEqual([]);
  });

  test('sidebar counts: open tasks overall and per project, completed left out', () => {
    const counts = openCounts(workspace);
    expect(counts.total).toBe(3);
    expect(Object.fromEntries(counts.byProject)).toEqual({ a: 2, b: 1 });
    const allDone = openCounts({
      projects: workspace.projects,
      tasks: workspace.tasks.map((t) => ({ ...t, completed: true })),
    });
    expect(allDone.total).toBe(0);
    expect(allDone.byProject.size).toBe(0);
  });
});

describe('filtering the ordered view instead of sorting each time', () => {
  test('gives the same list as filtering first and sorting after, for every filter and query', () => {
    const dates = ['', '2026-07-24', '2026-07-23', '2026-08-01'];
    const tasks = Array.from({ length: 120 }, (_, i) =>
      task(`t${i}`, {
        projectId: i % 3 === 0 ? 'a' : 'b',
        title: `${['plan', 'ship', 'fix'][i % 3]} ${i}`,
        note: i % 4 === 0 ? 'with Note' : '',
        dueDate: dates[(i * 7) % 4],
        completed: i % 5 === 0,
      }),
    );
    const workspace: AppData = { projects: [], tasks };
    for (const view of ['all', 'a', 'b']) {
      const selection = selectView(workspace, view);
      for (const status of ['all', 'active', 'completed'] as StatusFilter[]) {
        for (const query of ['', 'plan', ' NOTE ', '1', 'zz']) {
          expect(ids(visibleOf(selection.orderedTasks, status, query))).toEqual(
            ids(orderVisible(selection.viewTasks, status, query)),
          );
        }
      }
    }
  });
});
