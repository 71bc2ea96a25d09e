import { useEffect, useRef, type FormEvent, type ReactNode } from 'react';
import { Backdrop, stopPress } from './backdrop';
import { useFocusReturn } from './focus-return';
import { XGlyph } from './glyphs';
import { LiveRegions } from './live-regions';

export interface DialogFormProps {
  /** The small line above the heading, also the dialog's accessible name. The backdrop
   * carries the dialog role, which a form may not. */
  label: string;
  heading: string;
  close(): void;
  submit(): void;
  /** Where the focus goes when the dialog closes, given the control that opened it. */
  focusAfterClose?: (opener: HTMLElement | null) => HTMLElement | null;
  children: ReactNode;
}

/**
 * A dialog box on its backdrop: the head with its close button, then the form's fields.
 * The rest of the page is inert while it is open; when it closes, the focus goes back to the
 * control that opened it.
 */
export function DialogForm({
  label,
  heading,
  close,
  submit,
  focusAfterClose,
  children,
}: DialogFormProps) {
  useFocusReturn(focusAfterClose);
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    submit();
  };
  return (
    <Backdrop onClose={close} dialogLabel={label}>
      {/* The modal dialog hides the page's live regions; these speak while it is open. */}
      <LiveRegions live />
      <form className="modal" onMouseDown={stopPress} onSubmit={onSubmit}>
        <div className="modal-head">
          <div>
            <small>{label}</small>
            <h2>{heading}</h2>
          </div>
          <button type="button" className="icon" aria-label="Close" onClick={close}>
            <XGlyph />
          </button>
        </div>
        {children}
      </form>
    </Backdrop>
  );
}

/** A ref for the field that takes the focus when its dialog opens. */
export function useFocusOnOpen<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useEffect(() => {
    ref.current?.focus();
  }, []);
  return ref;
}
