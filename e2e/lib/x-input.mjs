// Acts on the app's window as a window manager and a mouse do: WM_DELETE_WINDOW for the close
// button, and XTEST clicks. A helper stays connected to the X server, so a request goes out at
// once.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { repoRoot } from './app.mjs';

export class XInput {
  static async start() {
    // Debian's python3-xlib loads under the system's Python.
    const child = spawn('/usr/bin/python3', [join(repoRoot, 'e2e', 'lib', 'x-input.py')], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    return new XInput(child);
  }

  constructor(child) {
    this.child = child;
    this.lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  }

  async request(line) {
    this.child.stdin.write(`${line}\n`);
    const { value } = await this.lines.next();
    return value;
  }

  // Sends WM_DELETE_WINDOW to the window of process `pid`; throws when it shows none.
  async close(pid) {
    const answer = await this.request(`close ${pid}`);
    if (answer !== 'sent') throw new Error(`no window of process ${pid} to close (${answer})`);
  }

  // Whether process `pid` shows a window on the screen.
  async shown(pid) {
    return (await this.request(`shown ${pid}`)) === 'shown';
  }

  // Clicks the first mouse button at a position on the screen.
  async click(x, y) {
    const answer = await this.request(`click ${Math.round(x)} ${Math.round(y)}`);
    if (answer !== 'clicked') throw new Error(`could not click at ${x}, ${y} (${answer})`);
  }

  async stop() {
    this.child.stdin.end();
    if (this.child.exitCode === null) await once(this.child, 'exit');
  }
}
