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
