import { expect, test } from 'vitest';
import { projectColors } from './palette';

test('the palette is the six colours in their fixed order', () => {
  expect(projectColors).toEqual(['#ff6b4a', '#7c6df2', '#32a981', '#eda63f', '#3e8ed0', '#d85f87']);
});
