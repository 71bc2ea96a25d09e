import { projectColorNames, projectColors, type ProjectColor } from '../logic/palette';
import { DialogForm, useFocusOnOpen } from './dialog-form';
import { CheckGlyph } from './glyphs';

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
  const nameRef = useFocusOnOpen<HTMLInputElement>();
  return (
    <DialogForm
      label="New project"
      heading="Create a home for your tasks"
      close={close}
      submit={create}
    >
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
        {/* The caption is drawn in capitals; the group's name is the word itself. */}
        <div className="colors" role="radiogroup" aria-label="Color">
          {projectColors.map((swatch) => (
            <button
              key={swatch}
              type="button"
              className={swatch === color ? 'selected' : undefined}
              style={{ background: swatch }}
              role="radio"
              aria-label={projectColorNames[swatch]}
              aria-checked={swatch === color}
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
    </DialogForm>
  );
}
