import { afterEach, describe, expect, test, vi } from 'vitest';
import { task } from '../test-support/task';
import { compareTasks, orderVisible } from '../test-support/task-order';
import {
  createOpenCounter,
  createTaskListPipeline,
  openCounts,
  percentDone,
  type TaskListInput,
} from './task-list';
import { allTasksView, anyStatus, type AppData, type StatusFilter, type Task } from './types';

const ids = (tasks: Task[]) => tasks.map((t) => t.id);

const today = '2026-07-24';

/** The screen's inputs for the all-tasks view of a workspace holding `tasks` alone. */
function allOf(tasks: Task[], statusFilter: StatusFilter = anyStatus, searchText = '') {
  const workspace: AppData = { projects: [], tasks };
  return { workspace, selectedView: allTasksView, statusFilter, searchText, today };
}

/** The listed tasks, by a pipeline of their own (whose search index parts hold `partSize`). */
const listed = (tasks: Task[], status: StatusFilter = anyStatus, search = '', partSize?: number) =>
  createTaskListPipeline(partSize)(allOf(tasks, status, search)).visibleTasks;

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
    expect(ids(listed(tasks))).toEqual(want);
  });

  test.each([
    { name: 'all view', view: allTasksView },
    { name: 'project view', view: 'a' },
  ])('the list order is that of a stable sort: $name', ({ view }) => {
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
    const viewTasks = view === allTasksView ? tasks : tasks.filter((t) => t.projectId === view);
    const figures = createTaskListPipeline()({ ...allOf(tasks), selectedView: view });
    expect(ids(figures.visibleTasks)).toEqual(ids([...viewTasks].sort(compareTasks)));
  });

  test('does not reorder the workspace it was given', () => {
    const tasks = [task('b', { dueDate: '2026-07-26' }), task('a', { dueDate: '2026-07-24' })];
    expect(ids(listed(tasks))).toEqual(['a', 'b']);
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
    expect(ids(listed(tasks, status, search))).toEqual(want);
  });
});

describe('the figures of a view', () => {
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
  const input = (fields: Partial<TaskListInput> = {}): TaskListInput => ({
    workspace,
    selectedView: allTasksView,
    statusFilter: anyStatus,
    searchText: '',
    today,
    ...fields,
  });
  const figuresOf = (fields: Partial<TaskListInput> = {}) =>
    createTaskListPipeline()(input(fields));

  test('the all view counts every task; due today ignores completed ones', () => {
    const figures = figuresOf();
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
    const figures = figuresOf({ statusFilter: 'active', searchText: 'b1' });
    expect(ids(figures.visibleTasks)).toEqual(['b1']);
    expect(figures.viewTasks).toHaveLength(5);
    expect([figures.doneCount, figures.openCount, figures.dueTodayCount]).toEqual([2, 3, 2]);
  });

  test('a project view takes only that project, in workspace order', () => {
    const figures = figuresOf({ selectedView: 'b' });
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
    expect(figuresOf({ today: '2026-07-25' }).dueTodayCount).toBe(0);
  });

  test('an empty workspace gives zeros', () => {
    const figures = figuresOf({ workspace: { projects: [], tasks: [] } });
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

  describe('from one update to the next', () => {
    test('the same inputs give back the same result object', () => {
      const taskList = createTaskListPipeline();
      const first = taskList(input());
      expect(taskList(input())).toBe(first);
      expect(taskList(input({ searchText: 'a' }))).not.toBe(first);
    });

    test('a filter change or a keystroke reuses the ordered view instead of ordering again', () => {
      const taskList = createTaskListPipeline();
      const ordered = taskList(input()).visibleTasks;
      for (const [statusFilter, searchText] of [
        ['active', ''],
        ['completed', ''],
        ['all', 'a'],
        ['all', 'a1'],
      ] as const) {
        expect(ids(taskList(input({ statusFilter, searchText })).visibleTasks)).toEqual(
          ids(orderVisible(workspace.tasks, statusFilter, searchText)),
        );
      }
      // Back to every task unsearched: the very list ordered at first, not a new sort.
      expect(taskList(input()).visibleTasks).toBe(ordered);
    });

    test('a new day recounts and keeps the ordered list', () => {
      const taskList = createTaskListPipeline();
      const before = taskList(input());
      const after = taskList(input({ today: '2026-07-20' }));
      expect([before.dueTodayCount, after.dueTodayCount]).toEqual([2, 1]);
      expect(after.visibleTasks).toBe(before.visibleTasks);
    });

    test('going back to a view just left finds its ordered list as it was', () => {
      const taskList = createTaskListPipeline();
      const all = taskList(input());
      taskList(input({ selectedView: 'a' }));
      taskList(input({ selectedView: 'b' }));
      expect(taskList(input()).visibleTasks).toBe(all.visibleTasks);
    });

    test('a changed workspace or another view is selected and ordered anew', () => {
      const taskList = createTaskListPipeline();
      const before = taskList(input());
      const changed: AppData = {
        projects: workspace.projects,
        tasks: [task('a0', { projectId: 'a', dueDate: '2026-07-01' }), ...workspace.tasks],
      };
      const after = taskList(input({ workspace: changed }));
      expect(ids(after.visibleTasks)).toEqual(['a0', 'a3', 'a1', 'b1', 'a2', 'b2']);
      expect([after.openCount, after.percentDone]).toEqual([4, 33]);
      const project = taskList(input({ workspace: changed, selectedView: 'a' }));
      expect(ids(project.visibleTasks)).toEqual(['a0', 'a3', 'a1', 'a2']);
      expect(taskList(input()).visibleTasks).not.toBe(before.visibleTasks);
    });
  });
});

describe('the list against filtering first and sorting after', () => {
  test('agrees for every view, filter and query, one update after another', () => {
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
    // One pipeline throughout, as on the screen, so a stale stage would show.
    const taskList = createTaskListPipeline();
    for (const view of [allTasksView, 'a', 'b']) {
      const viewTasks = view === allTasksView ? tasks : tasks.filter((t) => t.projectId === view);
      for (const status of ['all', 'active', 'completed'] as StatusFilter[]) {
        for (const query of ['', 'plan', ' NOTE ', '1', 'zz']) {
          const input = {
            workspace,
            selectedView: view,
            statusFilter: status,
            searchText: query,
            today,
          };
          expect(ids(taskList(input).visibleTasks)).toEqual(
            ids(orderVisible(viewTasks, status, query)),
          );
        }
      }
    }
  });
});

describe('the list after one change at a time', () => {
  // Small parts make the patched search index move tasks between parts, empty parts and
  // grow them past the size at which they are cut in two.
  test.each([
    { partSize: 1, parts: 'parts of one task' },
    { partSize: 4, parts: 'parts of four tasks' },
    { partSize: undefined, parts: 'one part' },
  ])(
    'the list and the open counts agree with ones made anew after every completion, reopening, edit, move and addition ($parts)',
    ({ partSize }) => {
      const dates = ['', '2026-07-24', '2026-07-23', '2026-08-01', '12026-01-01', 'someday'];
      let tasks = Array.from({ length: 60 }, (_, i) =>
        task(`t${i}`, {
          projectId: i % 3 === 0 ? 'a' : 'b',
          title: `${['plan', 'ship', 'fix'][i % 3]} ${i}`,
          dueDate: dates[(i * 7) % dates.length],
          completed: i % 5 === 0,
        }),
      );
      const projects: AppData['projects'] = [
        { id: 'a', name: 'A', description: '', color: '#000000', createdAt: 'x' },
        { id: 'b', name: 'B', description: '', color: '#000000', createdAt: 'x' },
      ];
      // One pipeline per view kept from step to step, as on the screen, so a wrong patch shows.
      const views = [allTasksView, 'a', 'b'];
      const pipelines = views.map(() => createTaskListPipeline(partSize));
      // And one that goes from view to view, as the screen does: a view it comes back to was
      // last listed some changes ago.
      const roaming = createTaskListPipeline(partSize);
      const countOpen = createOpenCounter();
      const changes: ((t: Task, step: number) => Task)[] = [
        (t) => ({ ...t, completed: !t.completed }),
        (t, step) => ({ ...t, dueDate: dates[step % dates.length] }),
        (t, step) => ({ ...t, title: `${t.title} ${step}` }),
        (t) => ({ ...t, completed: !t.completed, dueDate: '' }),
        (t) => ({ ...t, projectId: t.projectId === 'a' ? 'b' : 'a' }),
      ];
      for (let step = 0; step < 150; step += 1) {
        const at = (step * 37) % tasks.length;
        tasks = tasks.slice();
        if (step % 40 === 39)
          tasks.splice(at, 0, task(`n${step}`, { projectId: 'a', dueDate: dates[step % 6] }));
        else tasks[at] = changes[step % changes.length](tasks[at], step);
        const workspace: AppData = { projects, tasks };
        expect({ step, counts: countOpen(workspace) }).toEqual({
          step,
          counts: openCounts(workspace),
        });
        for (const [statusFilter, searchText] of [
          ['all', '1'],
          ['active', 'plan'],
        ] as const) {
          const view = views[step % views.length];
          const input = { workspace, selectedView: view, statusFilter, searchText, today };
          expect({ step, view, figures: roaming(input) }).toEqual({
            step,
            view,
            figures: createTaskListPipeline()(input),
          });
        }
        views.forEach((view, v) => {
          for (const [statusFilter, searchText] of [
            ['all', ''],
            ['active', ''],
            ['completed', 'plan'],
            ['all', '1'],
            ['active', 'ship'],
          ] as const) {
            const input = { workspace, selectedView: view, statusFilter, searchText, today };
            const figures = pipelines[v](input);
            expect({ step, view, statusFilter, figures }).toEqual({
              step,
              view,
              statusFilter,
              figures: createTaskListPipeline()(input),
            });
            const viewTasks = tasks.filter((t) => view === allTasksView || t.projectId === view);
            expect(ids(figures.visibleTasks)).toEqual(
              ids(orderVisible(viewTasks, statusFilter, searchText)),
            );
          }
        });
      }
    },
  );
});

describe('open counts kept from one workspace to the next', () => {
  test('a project whose last open task is done leaves the counts, and comes back when one reopens', () => {
    const countOpen = createOpenCounter();
    const steps: Task[][] = [
      [task('a1', { projectId: 'a' }), task('b1', { projectId: 'b', completed: true })],
      [
        task('a1', { projectId: 'a', completed: true }),
        task('b1', { projectId: 'b', completed: true }),
      ],
      [task('a1', { projectId: 'a', completed: true }), task('b1', { projectId: 'b' })],
      [task('a1', { projectId: 'b', completed: true }), task('b1', { projectId: 'b' })],
      [task('a1', { projectId: 'b' }), task('b1', { projectId: 'b' })],
    ];
    let previous: Task[] = [];
    for (const [i, tasks] of steps.entries()) {
      // Only the changed task is a new object, as an operation leaves it.
      const kept = tasks.map((t, at) =>
        previous[at] && JSON.stringify(previous[at]) === JSON.stringify(t) ? previous[at] : t,
      );
      const workspace: AppData = { projects: [], tasks: kept };
      expect({ i, counts: countOpen(workspace) }).toEqual({ i, counts: openCounts(workspace) });
      expect(countOpen(workspace)).toBe(countOpen(workspace));
      previous = kept;
    }
  });
});

describe('the search index made ahead of need for the view listed last', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const tasks = Array.from({ length: 10 }, (_, i) =>
    task(`p${i}`, { title: `Plan ${i}`, note: i % 2 ? 'With NOTE' : '' }),
  );
  const workspace: AppData = { projects: [], tasks };
  const input = (searchText: string, data = workspace): TaskListInput => ({
    workspace: data,
    selectedView: allTasksView,
    statusFilter: anyStatus,
    searchText,
    today,
  });

  /**
   * On fake timers, a pipeline with parts of four tasks that has listed `tasks` and prepares
   * its search index once `begin` is called.
   */
  function preparing() {
    vi.useFakeTimers();
    const taskList = createTaskListPipeline(4);
    taskList(input(''));
    let begin!: () => void;
    const stop = taskList.prepareSearch(new Promise<void>((resolve) => (begin = resolve)));
    return { taskList, begin, stop };
  }

  test('the first search of the listed view joins no search text again', async () => {
    const { taskList, begin } = preparing();
    begin();
    await vi.runAllTimersAsync();
    const joined = vi.spyOn(Array.prototype, 'join');
    const found = taskList(input('note')).visibleTasks;
    expect(joined.mock.contexts.flat()).not.toContain('plan 0 ');
    expect(ids(found)).toEqual(ids(orderVisible(tasks, anyStatus, 'note')));
  });

  test('a list changed while its index is made still finds by its new texts', async () => {
    const { taskList, begin } = preparing();
    begin();
    await Promise.resolve();
    await Promise.resolve();
    // A task edited in the part of the old list's index already made.
    const edited = tasks.map((t, i) => (i === 1 ? { ...t, title: 'Renamed' } : t));
    const changed: AppData = { projects: workspace.projects, tasks: edited };
    taskList(input('', changed));
    await vi.runAllTimersAsync();
    for (const query of ['renamed', 'plan 1', 'note']) {
      expect(ids(taskList(input(query, changed)).visibleTasks)).toEqual(
        ids(orderVisible(edited, anyStatus, query)),
      );
    }
  });
});
