/**
 * A new record identifier: prefix, the current time in milliseconds, and six random
 * base-36 characters, joined by hyphens.
 */
export function makeId(
  prefix: string,
  now: number = Date.now(),
  random: () => number = Math.random,
): string {
  let tail = '';
  // Six base-36 digits of a random fraction; a fraction with a short expansion is padded
  // by drawing again so the identifier always has exactly six characters.
  while (tail.length < 6) {
    tail += random().toString(36).slice(2);
  }
  return `${prefix}-${now}-${tail.slice(0, 6)}`;
}
