import { useEffect, useRef, type FormEvent } from 'react';
import type { Priority, Project, Task } from '../logic/types';
import { Backdrop, stopPress } from './backdrop';
import { Trash2Glyph, XGlyph } from './glyphs';

export interface TaskDialogProps {
  task: Task;
  projects: Project[];
  edit(task: Task): void;
  close(): void;
  save(): void;
  remove(taskId: string): void;
}

export function TaskDialog({ task, projects, edit, close, save, remove }: TaskDialogProps) {
  const titleRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    titleRef.current?.focus();
  }, []);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    save();
  };
  return (
    <Backdrop onClose={close}>
      <form
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-label="Task details"
        onMouseDown={stopPress}
        onSubmit={submit}
      >
        <div className="modal-head">
          <div>
            <small>Task details</small>
            <h2>Keep the next step clear</h2>
          </div>
          <button type="button" className="icon" aria-label="Close" onClick={close}>
            <XGlyph />
          </button>
        </div>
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
              <option value="low">Low</option>
              <option value="medium">Medium</option>
              <option value="high">High</option>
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
      </form>
    </Backdrop>
  );
}
