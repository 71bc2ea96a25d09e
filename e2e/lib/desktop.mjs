// What a desktop reads about the app: the keys of its desktop file and its window's WM_CLASS.
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';

// The keys of a desktop file's [Desktop Entry] group.
export async function desktopEntry(path) {
  const text = await readFile(path, 'utf8');
  const group = text.split(/^\[/m).find((part) => part.startsWith('Desktop Entry]'));
  if (!group) throw new Error(`${path} has no [Desktop Entry] group`);
  return Object.fromEntries(
    group
      .split('\n')
      .slice(1)
      .filter((line) => /^[A-Za-z0-9-]+=/.test(line))
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
  );
}

// The instance and class names of the WM_CLASS of the X window with the given title.
export function windowClass(title) {
  const output = execFileSync('xprop', ['-name', title, 'WM_CLASS'], { encoding: 'utf8' });
  const names = [...output.matchAll(/"([^"]*)"/g)].map((match) => match[1]);
  if (names.length !== 2) throw new Error(`unexpected WM_CLASS: ${output.trim()}`);
  return { instance: names[0], class: names[1] };
}

// The id of the largest X window with the given title: the app's window, not GDK's small hidden
// window that carries the same name for the window group.
function largestWindow(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  let best;
  for (const match of tree.matchAll(/^\s*(0x[0-9a-f]+) "([^"]*)".*?\s(\d+)x(\d+)[+-]/gm)) {
    const area = Number(match[3]) * Number(match[4]);
    if (match[2] === title && (best === undefined || area > best.area)) {
      best = { id: match[1], area };
    }
  }
  if (best === undefined) throw new Error(`no window is titled "${title}"`);
  return best.id;
}

// The first image of the _NET_WM_ICON of the window with the given title, as a window manager
// reads it: { width, height, argb } with one 0xAARRGGBB number a pixel, rows top first; undefined
// while the window has none.
export function windowIcon(title) {
  const output = execFileSync(
    'xprop',
    ['-id', largestWindow(title), '-notype', '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON'],
    { encoding: 'utf8' },
  );
  if (!output.startsWith('_NET_WM_ICON=')) return undefined;
  const numbers = output.slice('_NET_WM_ICON='.length).split(',').map(Number);
  const [width, height] = numbers;
  return { width, height, argb: numbers.slice(2, 2 + width * height) };
}
