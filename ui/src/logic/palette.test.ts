import { describe, expect, test } from 'vitest';
import { drawnColor, projectColors } from './palette';

test('the palette is the six colours in their fixed order', () => {
  expect(projectColors).toEqual(['#ff6b4a', '#7c6df2', '#32a981', '#eda63f', '#3e8ed0', '#d85f87']);
});

describe('drawnColor', () => {
  test.each([
    ['a palette colour', '#7c6df2'],
    ['a colour outside the palette', '#123abc'],
    ['upper-case digits', '#ABCDEF'],
  ])('keeps %s', (_label, color) => {
    expect(drawnColor(color)).toBe(color);
  });

  test.each([
    ['a url()', 'url(http://127.0.0.1:18999/beacon.png)'],
    ['a colour followed by a declaration', '#ff6b4a; position: fixed; inset: 0'],
    ['an expression()', 'expression(alert(1))'],
    ['a var() with a fallback', 'var(--x, url(http://127.0.0.1:18999/v.png))'],
    ['an image-set()', 'image-set("http://127.0.0.1:18999/i.png" 1x)'],
    ['a closing style tag', '#ff6b4a</style><img src=x>'],
    ['a named colour', 'red'],
    ['three digits', '#fff'],
    ['eight digits', '#ff6b4aff'],
    ['a trailing newline', '#ff6b4a\n'],
    ['leading space', ' #ff6b4a'],
    ['empty', ''],
  ])('draws %s as the palette first colour', (_label, color) => {
    expect(drawnColor(color)).toBe(projectColors[0]);
  });
});
