// Times a window to the X screen: when it is mapped, and when a point inside it first shows a
// given colour, read back from the X server. The watching process is connected before the app
// starts, and reports on CLOCK_MONOTONIC, which process.hrtime.bigint() reads too.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { repoRoot } from './app.mjs';

export class ScreenWatch {
  static async start() {
    // Debian's python3-xlib loads under the system's Python.
    const child = spawn('/usr/bin/python3', [join(repoRoot, 'e2e', 'lib', 'screen-watch.py')], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const watch = new ScreenWatch(child);
    const ready = await watch.next();
    if (ready !== 'ready') throw new Error(`the screen watch did not start (${ready})`);
    return watch;
  }

  constructor(child) {
    this.child = child;
    this.lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  }

  async next() {
    const { value, done } = await this.lines.next();
    if (done) throw new Error('the screen watch ended');
    return value;
  }

  // Watches the window of process `pid` until the 3 x 3 square around `x`, `y` (window
  // coordinates; `y` 'mid' for half its height) shows `colour` ('rrggbb'). Gives the moments, as
  // process.hrtime.bigint() values, when the window was mapped and when the colour appeared. With
  // `png`, the window's picture at that moment and at the poll before go to files for a person
  // to look at.
  async watch(pid, { x, y, colour, png }) {
    this.child.stdin.write(`watch ${pid} ${x} ${y} ${colour}${png ? ` ${png}` : ''}\n`);
    const mapped = await this.next();
    if (!mapped.startsWith('mapped ')) throw new Error(`the window was never mapped (${mapped})`);
    const painted = await this.next();
    if (!painted.startsWith('painted ')) throw new Error(`the colour never showed (${painted})`);
    return { mapped: BigInt(mapped.split(' ')[1]), painted: BigInt(painted.split(' ')[1]) };
  }

  async stop() {
    this.child.stdin.end();
    await new Promise((resolve) => this.child.once('exit', resolve));
  }
}
