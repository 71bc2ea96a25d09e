import { memo, useEffect, useState, type RefObject } from 'react';
import { dueLabel, isOverdue } from '../logic/dates';
import type { Project, Task } from '../logic/types';
import { CalendarDaysGlyph, CheckGlyph, CircleCheckGlyph, FlagGlyph, PencilGlyph } from './glyphs';

/** Tracks whether the list's current display has already been painted once. */
export interface ListSession {
  key: string;
  settled: boolean;
}

export interface TaskRowProps {
  task: Task;
  /** The project chip's project; undefined in a project view or when it no longer exists. */
  project: Project | undefined;
  today: string;
  popped: boolean;
  session: RefObject<ListSession>;
  toggleTask(task: Task): void;
  openTaskDialog(task: Task): void;
  measure?: (element: HTMLElement | null) => void;
  index?: number;
}

export const TaskRow = memo(function TaskRow({
  task,
  project,
  today,
  popped,
  session,
  toggleTask,
  openTaskDialog,
  measure,
  index,
}: TaskRowProps) {
  // A completed row that appears after the list was first shown came into view by
  // scrolling (or by an edit elsewhere); its check keeps still instead of popping again.
  const [quiet, setQuiet] = useState(() => session.current.settled && task.completed);
  useEffect(() => {
    if (!task.completed && quiet) setQuiet(false);
  }, [task.completed, quiet]);

  const overdue = isOverdue(task, today);
  return (
    <div className={task.completed ? 'task done' : 'task'} ref={measure} data-index={index}>
      <button
        type="button"
        className="check"
        aria-label={task.completed ? 'Reopen task' : 'Complete task'}
        data-quiet={quiet && task.completed ? '' : undefined}
        onClick={() => toggleTask(task)}
      >
        {task.completed && <CheckGlyph />}
      </button>
      <button type="button" className="task-body" onClick={() => openTaskDialog(task)}>
        <b>{task.title}</b>
        <span>
          {project && (
            <em>
              <i style={{ background: project.color }} />
              {project.name}
            </em>
          )}
          {task.dueDate !== '' && (
            <em className={overdue ? 'overdue' : undefined}>
              <CalendarDaysGlyph />
              {overdue ? 'Overdue · ' : ''}
              {dueLabel(task.dueDate)}
            </em>
          )}
          <em className={`priority ${task.priority}`}>
            <FlagGlyph />
            {task.priority}
          </em>
        </span>
      </button>
      <button
        type="button"
        className="edit"
        aria-label="Edit task"
        onClick={() => openTaskDialog(task)}
      >
        <PencilGlyph />
      </button>
      {popped && (
        <span className="done-pop">
          <CircleCheckGlyph />
          Done
        </span>
      )}
    </div>
  );
});
