/**
 * Words the style sheet draws in another case (capital initials, capitals). The engine hands
 * assistive technology the words as drawn, so the drawn copy is hidden from it and a screen
 * reader gets the words as they are written from a hidden copy.
 */
export function AsWritten({ text }: { text: string }) {
  return (
    <>
      <span aria-hidden="true">{text}</span>
      <small className="visually-hidden">{text}</small>
    </>
  );
}
