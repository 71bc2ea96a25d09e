import { useEffect, useRef, useState } from 'react';

/** Whether the keyboard focus has nowhere to be: it fell back to the document's body. */
function focusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body;
}

const openerIfPresent = (opener: HTMLElement | null) => (opener?.isConnected ? opener : null);

/**
 * Gives the keyboard focus back when the calling dialog or form closes. It remembers the
 * control that had the focus when the caller first rendered (before the rest of the page
 * turned inert). When the caller goes away and takes the focus with it, `target` names the
 * control to focus, given that opener; by default the opener itself, while it is still in
 * the page. Focus that moved somewhere else on purpose is left where it is, and nothing is
 * focused when nothing had the focus to begin with.
 */
export function useFocusReturn(
  target: (opener: HTMLElement | null) => HTMLElement | null = openerIfPresent,
) {
  const [opener] = useState(() => {
    const active = document.activeElement;
    return active instanceof HTMLElement && active !== document.body ? active : null;
  });
  const latestTarget = useRef(target);
  useEffect(() => {
    latestTarget.current = target;
  });
  useEffect(
    () => () => {
      // Runs after the closing update is committed, when the rest of the page is usable again.
      if (opener === null || !focusLost()) return;
      latestTarget.current(opener)?.focus();
    },
    [opener],
  );
  return opener;
}
