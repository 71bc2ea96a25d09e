/**
 * The text an element draws: its text content without the words that are kept for screen
 * readers only (class `visually-hidden`). Null when there is no element.
 */
export function shownText(element: Element | null | undefined): string | null {
  if (!element) return null;
  const copy = element.cloneNode(true) as Element;
  for (const hidden of copy.querySelectorAll('.visually-hidden')) hidden.remove();
  return copy.textContent;
}
