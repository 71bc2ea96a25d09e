import type { Priority, Project, Task } from '../logic/types';
import { DialogForm, useFocusOnOpen } from './dialog-form';
import { Trash2Glyph } from './glyphs';
import { PriorityOptions } from './priority-options';

export interface TaskDialogProps {
  task: Task;
  projects: Project[];
  edit(task: Task): void;
  close(): void;
  save(): void;
  remove(taskId: string): void;
}

export function TaskDialog({ task, projects, edit, close, save, remove }: TaskDialogProps) {
  const titleRef = useFocusOnOpen<HTMLInputElement>();
  return (
    <DialogForm label="Task details" heading="Keep the next step clear" close={close} submit={save}>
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
            <PriorityOptions />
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
