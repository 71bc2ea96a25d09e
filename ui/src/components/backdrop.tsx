import type { MouseEvent, ReactNode } from 'react';

export interface BackdropProps {
  onClose(): void;
  /**
   * Makes the backdrop itself the modal dialog, with this name, for a dialog box whose own
   * element cannot carry the dialog role (a form).
   */
  dialogLabel?: string;
  children: ReactNode;
}

/**
 * The full-window layer behind a dialog. It closes on the mouse press itself, and only
 * for a press on the backdrop: presses inside the dialog box never reach it, so a drag
 * that starts inside and ends outside leaves the dialog open.
 */
export function Backdrop({ onClose, dialogLabel, children }: BackdropProps) {
  const pressed = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
  return (
    <div
      className="backdrop"
      role={dialogLabel === undefined ? undefined : 'dialog'}
      aria-modal={dialogLabel === undefined ? undefined : true}
      aria-label={dialogLabel}
      onMouseDown={pressed}
    >
      {children}
    </div>
  );
}

/** Keeps a press inside a dialog box from reaching its backdrop. */
export function stopPress(event: MouseEvent) {
  event.stopPropagation();
}
