/** The six project colours, in the order the seed and the new-project dialog use them. */
export const projectColors = [
  '#ff6b4a',
  '#7c6df2',
  '#32a981',
  '#eda63f',
  '#3e8ed0',
  '#d85f87',
] as const;

export type ProjectColor = (typeof projectColors)[number];

/** Each colour as a person names it, for the swatches' accessible names. */
export const projectColorNames: Readonly<Record<ProjectColor, string>> = {
  '#ff6b4a': 'Coral',
  '#7c6df2': 'Violet',
  '#32a981': 'Green',
  '#eda63f': 'Amber',
  '#3e8ed0': 'Blue',
  '#d85f87': 'Pink',
};

const sixDigitColor = /^#[0-9a-f]{6}$/i;

/**
 * The colour a project is drawn in: its stored colour when that is `#rrggbb`, else the palette's
 * first. A project's colour may come from an imported file or from another program's edit of the
 * store, and whatever reaches a style can load from the network (`url()`, `image-set()`) or, in
 * server-rendered markup, add declarations of its own; only a plain colour may pass.
 */
export function drawnColor(color: string): string {
  return sixDigitColor.test(color) ? color : projectColors[0];
}
