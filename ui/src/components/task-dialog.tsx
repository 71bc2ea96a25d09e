import { useState, type RefObject } from 'react';
import type { Priority, Project, Task } from '../logic/types';
import { DialogForm, useFocusOnOpen } from './dialog-form';
import { Trash2Glyph } from './glyphs';
import { PriorityOptions, priorityNames } from './priority-texts';

export interface TaskDialogProps {
  task: Task;
  projects: Project[];
  edit(task: Task): void;
  close(): void;
  save(): void;
  remove(taskId: string): void;
  /** The top bar's "Add task", the focus's last resort when the dialog closes. */
  addTaskRef: RefObject<HTMLButtonElement | null>;
}

/** Where in the list a control sits: its row's position and the kind of button it is. */
interface RowPlace {
  index: number;
  kind: string;
}

const rowControlKinds = ['check', 'task-body', 'edit'];

function rowPlace(element: Element | null): RowPlace | null {
  const row = element?.closest('.task');
  const kind = rowControlKinds.find((name) => element?.classList.contains(name));
  if (!row?.parentElement || kind === undefined) return null;
  return { index: [...row.parentElement.children].indexOf(row), kind };
}

/**
 * The control that takes the focus when the row that opened the dialog has left the list
 * (deleted, or moved out of the view): the same button of the row now in its place, or of
 * the last row, and "Add task" when the list is empty.
 */
function nearestRowControl(place: RowPlace | null, addTask: HTMLElement | null) {
  const rows = document.querySelectorAll('.tasks > .task');
  if (place !== null && rows.length > 0) {
    const row = rows[Math.min(place.index, rows.length - 1)];
    const control = row.querySelector<HTMLElement>(`.${place.kind}`);
    if (control) return control;
  }
  return addTask;
}

export function TaskDialog({
  task,
  projects,
  edit,
  close,
  save,
  remove,
  addTaskRef,
}: TaskDialogProps) {
  const titleRef = useFocusOnOpen<HTMLInputElement>();
  const [place] = useState(() => rowPlace(document.activeElement));
  const focusAfterClose = (opener: HTMLElement | null) =>
    opener?.isConnected ? opener : nearestRowControl(place, addTaskRef.current);
  return (
    <DialogForm
      label="Task details"
      heading="Keep the next step clear"
      close={close}
      submit={save}
      focusAfterClose={focusAfterClose}
    >
      <label className="field">
        <span>Task</span>
        <input
          ref={titleRef}
          type="text"
          value={task.title}
          onChange={(event) => edit({ ...task, title: event.target.value })}
        />
      </label>
      <label className="field">
        <span>
          Notes <i>optional</i>
        </span>
        <textarea
          placeholder="Add helpful context..."
          value={task.note}
          onChange={(event) => edit({ ...task, note: event.target.value })}
        />
      </label>
      <div className="split">
        <label className="field">
          <span>Due date</span>
          <input
            type="date"
            value={task.dueDate}
            onChange={(event) => edit({ ...task, dueDate: event.target.value })}
          />
        </label>
        <label className="field">
          <span>Priority</span>
          <select
            value={task.priority}
            onChange={(event) => edit({ ...task, priority: event.target.value as Priority })}
          >
            <PriorityOptions texts={priorityNames} />
          </select>
        </label>
      </div>
      <label className="field">
        <span>Project</span>
        <select
          value={task.projectId}
          onChange={(event) => edit({ ...task, projectId: event.target.value })}
        >
          {projects.map((project) => (
            <option key={project.id} value={project.id}>
              {project.name}
            </option>
          ))}
        </select>
      </label>
      <div className="modal-actions spread">
        <button type="button" className="danger" onClick={() => remove(task.id)}>
          <Trash2Glyph />
          Delete
        </button>
        <div>
          <button type="button" onClick={close}>
            Cancel
          </button>
          <button type="submit" className="primary">
            Save changes
          </button>
        </div>
      </div>
    </DialogForm>
  );
}
