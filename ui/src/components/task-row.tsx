import { memo, useId, useState, type RefCallback, type RefObject } from 'react';
import { AsWritten } from './as-written';
import { dueLabelOn, isOverdue } from '../logic/dates';
import type { Project, Task } from '../logic/types';
import { drawnColor } from '../logic/palette';
import { CalendarDaysGlyph, CheckGlyph, CircleCheckGlyph, FlagGlyph, PencilGlyph } from './glyphs';
import { priorityChipTexts } from './priority-texts';

/** Tracks whether the list's current display has already been painted once. */
export interface ListDisplay {
  key: string;
  settled: boolean;
}

export interface TaskRowProps {
  task: Task;
  /** The project chip's project; undefined in a project view or when it no longer exists. */
  project: Project | undefined;
  today: string;
  popped: boolean;
  display: RefObject<ListDisplay>;
  toggleTask(task: Task): void;
  openTaskDialog(task: Task): void;
  /** Given to the row whose height the windowed list measures. */
  measure?: RefCallback<HTMLDivElement>;
}

// Glyph elements made once: unchanged elements let React skip their drawing on re-render.
const checkGlyph = <CheckGlyph />;
const calendarGlyph = <CalendarDaysGlyph />;
const flagGlyph = <FlagGlyph />;
const pencilGlyph = <PencilGlyph />;
const donePopGlyph = <CircleCheckGlyph />;

/**
 * One row. The outer element may be measured by the windowed list; the content below it
 * re-renders only when the task or its pop changes, not when rows above it come or go.
 */
export function TaskRow({ measure, ...content }: TaskRowProps) {
  return (
    <div className={content.task.completed ? 'task done' : 'task'} role="listitem" ref={measure}>
      <TaskRowContent {...content} />
    </div>
  );
}

const TaskRowContent = memo(function TaskRowContent({
  task,
  project,
  today,
  popped,
  display,
  toggleTask,
  openTaskDialog,
}: Omit<TaskRowProps, 'measure'>) {
  // A completed row that appears after the list was first shown came into view by
  // scrolling (or by an edit elsewhere); its check keeps still instead of popping again.
  const [quiet, setQuiet] = useState(() => display.current.settled && task.completed);
  // Once reopened, the row pops when it is completed again. Set while rendering, React
  // renders the row again at once, before anything is committed.
  if (quiet && !task.completed) setQuiet(false);

  // The check and edit buttons keep their short labels and name their task in a description.
  const titleId = useId();
  const overdue = isOverdue(task, today);
  return (
    <>
      <button
        type="button"
        className="check"
        aria-label={task.completed ? 'Reopen task' : 'Complete task'}
        aria-describedby={titleId}
        data-quiet={quiet && task.completed ? '' : undefined}
        onClick={() => toggleTask(task)}
      >
        {task.completed && checkGlyph}
      </button>
      <button type="button" className="task-body" onClick={() => openTaskDialog(task)}>
        <b id={titleId}>{task.title}</b>
        <span>
          {project && (
            <em>
              <i style={{ background: drawnColor(project.color) }} />
              <small className="visually-hidden">, Project: </small>
              <AsWritten text={project.name} />
            </em>
          )}
          {task.dueDate !== '' && (
            <em className={overdue ? 'overdue' : undefined}>
              {calendarGlyph}
              <small className="visually-hidden">, Due: </small>
              {overdue ? 'Overdue · ' : ''}
              {dueLabelOn(task.dueDate, today)}
            </em>
          )}
          <em className={`priority ${task.priority}`}>
            {flagGlyph}
            <small className="visually-hidden">, </small>
            {priorityChipTexts[task.priority]}
          </em>
        </span>
      </button>
      <button
        type="button"
        className="edit"
        aria-label="Edit task"
        aria-describedby={titleId}
        onClick={() => openTaskDialog(task)}
      >
        {pencilGlyph}
      </button>
      {popped && (
        <span className="done-pop">
          {donePopGlyph}
          Done
        </span>
      )}
    </>
  );
});
