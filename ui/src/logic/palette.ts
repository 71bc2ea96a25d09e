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
