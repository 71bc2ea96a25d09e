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
