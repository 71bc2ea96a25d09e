import type { MouseEvent, ReactNode } from 'react';

export interface BackdropProps {
  onClose(): void;
  children: ReactNode;
}

/**
 * The full-window layer behind a dialog. It closes on the mouse press itself, and only
 * for a press on the backdrop: presses inside the dialog box never reach it, so a drag
 * that starts inside and ends outside leaves the dialog open.
 */
export function Backdrop({ onClose, children }: BackdropProps) {
  const pressed = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
  return (
    <div className="backdrop" onMouseDown={pressed}>
      {children}
    </div>
  );
}

/** Keeps a press inside a dialog box from reaching its backdrop. */
export function stopPress(event: MouseEvent) {
  event.stopPropagation();
}
