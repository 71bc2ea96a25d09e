import { describe, expect, test } from 'vitest';
import { allTasksView, anyStatus, type AppData, type Task } from '../logic/types';
import { task } from '../test-support/task';
import { initialViewState, viewAfterReload, type ViewState } from './view-state';

const project = (id: string) => ({
  id,
  name: id,
  description: '',
  color: '#3e8ed0',
  createdAt: '2026-07-01T00:00:00.000Z',
});

/** The store's workspace: projects "p" and "q", task "a" in "p", done, and "b" in "q". */
const stored: AppData = {
  projects: [project('p'), project('q')],
  tasks: [
    task('a', { completed: true, completedAt: '2026-07-02T00:00:00.000Z' }),
    task('b', { projectId: 'q' }),
  ],
};

/** A view of project "q", filtered and searched, with the composer open and typed into. */
const busyView: ViewState = {
  ...initialViewState,
  selectedView: 'q',
  statusFilter: 'active',
  searchText: 'b',
  composerOpen: true,
  composerTitle: 'Half typed',
  projectDialogOpen: true,
  newProjectName: 'Also half typed',
};

const editing = (copy: Task): ViewState => ({ ...busyView, editingTask: copy });

describe('viewAfterReload', () => {
  test('a view whose every part still exists is kept as the very same object', () => {
    const view = editing(
      task('a', { title: 'Typed', completed: true, completedAt: '2026-07-02T00:00:00.000Z' }),
    );
    const after = viewAfterReload(view, stored);
    expect(after.gone).toBeNull();
    expect(after.view).toBe(view);
  });

  test.each<{
    name: string;
    view: ViewState;
    gone: 'task' | 'project' | null;
    want: Partial<ViewState>;
  }>([
    {
      name: 'the selected project is gone: all tasks, as after deleting it here',
      view: { ...busyView, selectedView: 'gone' },
      gone: 'project',
      want: {
        selectedView: allTasksView,
        statusFilter: anyStatus,
        searchText: '',
        composerTitle: 'Half typed',
        newProjectName: 'Also half typed',
      },
    },
    {
      name: "the dialog's task is gone: the dialog closes",
      view: editing(task('gone', { title: 'Typed' })),
      gone: 'task',
      want: { editingTask: null, selectedView: 'q', searchText: 'b' },
    },
    {
      name: 'both are gone: the dialog is said, the view falls back all the same',
      view: { ...editing(task('gone')), selectedView: 'gone' },
      gone: 'task',
      want: {
        editingTask: null,
        selectedView: allTasksView,
        statusFilter: anyStatus,
        searchText: '',
      },
    },
    {
      name: 'the task was completed elsewhere: the copy takes the done state, keeps what was typed',
      view: editing(task('a', { title: 'Typed', note: 'Noted', projectId: 'q' })),
      gone: null,
      want: {
        editingTask: task('a', {
          title: 'Typed',
          note: 'Noted',
          projectId: 'q',
          completed: true,
          completedAt: '2026-07-02T00:00:00.000Z',
        }),
      },
    },
    {
      name: 'the task was reopened elsewhere: the copy drops its completion time',
      view: editing(
        task('b', { projectId: 'q', title: 'Typed', completed: true, completedAt: 'x' }),
      ),
      gone: null,
      want: { editingTask: task('b', { projectId: 'q', title: 'Typed' }) },
    },
    {
      name: "the project chosen in the dialog is gone: the task's own takes its place",
      view: editing(task('b', { projectId: 'gone', title: 'Typed' })),
      gone: null,
      want: { editingTask: task('b', { projectId: 'q', title: 'Typed' }) },
    },
  ])('$name', ({ view, gone, want }) => {
    const after = viewAfterReload(view, stored);
    expect(after.gone).toBe(gone);
    expect(after.view).toEqual({ ...view, ...want });
  });
});
