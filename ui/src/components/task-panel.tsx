import { useEffect, useRef, type FormEvent, type RefObject } from 'react';
import {
  allTasksView,
  anyStatus,
  type Priority,
  type Project,
  type StatusFilter,
  type Task,
} from '../logic/types';
import type { AppActions } from '../state/use-app-state';
import type { ViewState } from '../state/view-state';
import {
  CalendarDaysGlyph,
  ChevronDownGlyph,
  CircleCheckGlyph,
  FlagGlyph,
  PlusGlyph,
} from './glyphs';
import { useFocusReturn } from './focus-return';
import { PriorityOptions, priorityPhrases } from './priority-texts';
import { TaskList } from './task-list';

const filters: { status: StatusFilter; label: string }[] = [
  { status: anyStatus, label: 'All' },
  { status: 'active', label: 'Active' },
  { status: 'completed', label: 'Completed' },
];

export interface TaskPanelProps {
  view: ViewState;
  projects: Project[];
  viewCount: number;
  visibleTasks: Task[];
  today: string;
  scrollElement: HTMLElement | null;
  actions: AppActions;
  /** The top bar's "Add task", which takes the focus back when the composer closes. */
  addTaskRef: RefObject<HTMLButtonElement | null>;
}

export function TaskPanel({
  view,
  projects,
  viewCount,
  visibleTasks,
  today,
  scrollElement,
  actions,
  addTaskRef,
}: TaskPanelProps) {
  return (
    <section className="task-panel">
      <div className="toolbar">
        <div role="group" aria-label="Filter by status">
          {filters.map(({ status, label }) => (
            <button
              key={status}
              type="button"
              className={view.statusFilter === status ? 'active' : undefined}
              aria-pressed={view.statusFilter === status}
              onClick={() => actions.setStatusFilter(status)}
            >
              {label}
              {status === anyStatus && (
                <span>
                  {viewCount}
                  <small className="visually-hidden">{viewCount === 1 ? ' task' : ' tasks'}</small>
                </span>
              )}
            </button>
          ))}
        </div>
        <span>
          <ChevronDownGlyph />
          Due date
        </span>
      </div>
      {view.composerOpen && <Composer view={view} actions={actions} addTaskRef={addTaskRef} />}
      {visibleTasks.length === 0 ? (
        <div className="tasks">
          <EmptyState searching={view.searchText !== ''} openComposer={actions.openComposer} />
        </div>
      ) : (
        <TaskList
          tasks={visibleTasks}
          projects={projects}
          showProjectChips={view.selectedView === allTasksView}
          today={today}
          poppedTaskId={view.poppedTaskId}
          displayKey={`${view.selectedView}\n${view.statusFilter}\n${view.searchText}`}
          scrollElement={scrollElement}
          toggleTask={actions.toggleTask}
          openTaskDialog={actions.openTaskDialog}
        />
      )}
    </section>
  );
}

function EmptyState({ searching, openComposer }: { searching: boolean; openComposer(): void }) {
  return (
    <div className="empty">
      <CircleCheckGlyph />
      {searching ? (
        <>
          <h2>No matching tasks</h2>
          <p>Try a different search.</p>
        </>
      ) : (
        <>
          <h2>Your list is clear</h2>
          <p>Add a task when you’re ready to make progress.</p>
          <button type="button" className="secondary" onClick={openComposer}>
            <PlusGlyph />
            Add a task
          </button>
        </>
      )}
    </div>
  );
}

interface ComposerProps {
  view: ViewState;
  actions: AppActions;
  addTaskRef: RefObject<HTMLButtonElement | null>;
}

function Composer({ view, actions, addTaskRef }: ComposerProps) {
  // Closed by "Cancel" or by adding, the composer hands the focus to the top bar's "Add task".
  useFocusReturn(() => addTaskRef.current);
  const titleRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    titleRef.current?.focus();
  }, []);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    actions.addTask();
  };
  return (
    <form className="composer" onSubmit={submit}>
      <span className="fake-check" />
      <div>
        <input
          ref={titleRef}
          type="text"
          aria-label="Task title"
          placeholder="What needs to get done?"
          value={view.composerTitle}
          onChange={(event) => actions.editComposer({ title: event.target.value })}
        />
        <div className="options">
          <label>
            <CalendarDaysGlyph />
            <input
              type="date"
              aria-label="Due date"
              value={view.composerDueDate}
              onChange={(event) => actions.editComposer({ dueDate: event.target.value })}
            />
          </label>
          <label>
            <FlagGlyph />
            <select
              aria-label="Priority"
              value={view.composerPriority}
              onChange={(event) =>
                actions.editComposer({ priority: event.target.value as Priority })
              }
            >
              <PriorityOptions texts={priorityPhrases} />
            </select>
          </label>
        </div>
      </div>
      <div className="composer-actions">
        <button type="button" onClick={actions.closeComposer}>
          Cancel
        </button>
        <button type="submit" className="primary small" disabled={view.composerTitle.trim() === ''}>
          Add task
        </button>
      </div>
    </form>
  );
}
