import { useEffect, useRef, type FormEvent } from 'react';
import { projectColors, type ProjectColor } from '../logic/seed';
import { Backdrop, stopPress } from './backdrop';
import { CheckGlyph, XGlyph } from './glyphs';

export interface ProjectDialogProps {
  name: string;
  description: string;
  color: ProjectColor;
  editDraft(fields: { name?: string; description?: string }): void;
  chooseColor(color: ProjectColor): void;
  close(): void;
  create(): void;
}

export function ProjectDialog({
  name,
  description,
  color,
  editDraft,
  chooseColor,
  close,
  create,
}: ProjectDialogProps) {
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    nameRef.current?.focus();
  }, []);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    create();
  };
  return (
    <Backdrop onClose={close}>
      <form
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-label="New project"
        onMouseDown={stopPress}
        onSubmit={submit}
      >
        <div className="modal-head">
          <div>
            <small>New project</small>
            <h2>Create a home for your tasks</h2>
          </div>
          <button type="button" className="icon" aria-label="Close" onClick={close}>
            <XGlyph />
          </button>
        </div>
        <label className="field">
          <span>Project name</span>
          <input
            ref={nameRef}
            type="text"
            placeholder="e.g. Client launch"
            value={name}
            onChange={(event) => editDraft({ name: event.target.value })}
          />
        </label>
        <label className="field">
          <span>
            Description <i>optional</i>
          </span>
          <textarea
            placeholder="What is this project about?"
            value={description}
            onChange={(event) => editDraft({ description: event.target.value })}
          />
        </label>
        <div className="field">
          <span>Color</span>
          <div className="colors">
            {projectColors.map((swatch) => (
              <button
                key={swatch}
                type="button"
                className={swatch === color ? 'selected' : undefined}
                style={{ background: swatch }}
                aria-label={`Color ${swatch}`}
                aria-pressed={swatch === color}
                onClick={() => chooseColor(swatch)}
              >
                {swatch === color && <CheckGlyph />}
              </button>
            ))}
          </div>
        </div>
        <div className="modal-actions">
          <button type="button" onClick={close}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={name.trim() === ''}>
            Create project
          </button>
        </div>
      </form>
    </Backdrop>
  );
}
