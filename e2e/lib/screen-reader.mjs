// A screen reader's view of the app: an accessibility bus on the test's own session bus, an app
// that talks to it, and a listener that records the events a screen reader acts on and reads the
// page's tree over AT-SPI.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { repoRoot } from './app.mjs';

const busLauncher = '/usr/libexec/at-spi-bus-launcher';

function busRegistered() {
  try {
    execFileSync(
      'dbus-send',
      [
        '--session',
        '--print-reply',
        '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetNameOwner',
        'string:org.a11y.Bus',
      ],
      { stdio: 'ignore' },
    );
    return true;
  } catch {
    return false;
  }
}

// The X root window's pointer to an accessibility bus. A bus that outlives its test would stop
// later launches on the same display from starting their page, so it is removed at the end.
function forgetRootBus() {
  try {
    execFileSync('xprop', ['-root', '-remove', 'AT_SPI_BUS'], { stdio: 'ignore' });
  } catch {
    // no display or no such property
  }
}

/**
 * Starts the accessibility bus with the screen reader marked as running, which makes GTK and
 * WebKit expose the page. Gives a function that ends it.
 */
export async function startAccessibilityBus() {
  // Without a display the launcher leaves the root window alone; clients find the bus through the
  // session bus.
  const env = { ...process.env, DISPLAY: undefined };
  const launcher = spawn(busLauncher, ['--a11y=1', '--screen-reader=1'], {
    env,
    stdio: 'ignore',
  });
  const deadline = Date.now() + 10000;
  while (!busRegistered()) {
    if (launcher.exitCode !== null) throw new Error('the accessibility bus did not start');
    if (Date.now() > deadline) {
      launcher.kill();
      throw new Error('the accessibility bus was not registered within 10 s');
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return async () => {
    if (launcher.exitCode === null && launcher.signalCode === null) {
      const exited = once(launcher, 'exit');
      launcher.kill();
      await exited;
    }
    forgetRootBus();
  };
}

/** The environment in which the app talks to the accessibility bus. */
export const accessibleAppEnv = { GTK_A11Y: undefined, NO_AT_BRIDGE: undefined };

/** The listener: events as a screen reader receives them, and the page's objects. */
export class ScreenReader {
  static async start() {
    // Debian's python3-pyatspi loads under the system's Python.
    const child = spawn('/usr/bin/python3', [join(repoRoot, 'e2e', 'lib', 'screen-reader.py')], {
      env: { ...process.env, DISPLAY: undefined },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const reader = new ScreenReader(child);
    const { value } = await reader.lines.next();
    if (value !== 'ready') throw new Error(`the AT-SPI listener did not start (${value})`);
    return reader;
  }

  constructor(child) {
    this.child = child;
    this.lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    this.nextId = 1;
  }

  async request(request) {
    const id = this.nextId++;
    this.child.stdin.write(`${JSON.stringify({ id, request })}\n`);
    const { value, done } = await this.lines.next();
    if (done) throw new Error('the AT-SPI listener ended');
    const reply = JSON.parse(value);
    if (reply.id !== id) throw new Error(`answer ${reply.id} to request ${id}`);
    if (reply.error) throw new Error(reply.error);
    return reply.value;
  }

  events() {
    return this.request('events');
  }

  clear() {
    return this.request('clear');
  }

  tree() {
    return this.request('tree');
  }

  focused() {
    return this.request('focused');
  }

  /**
   * Waits until the page's tree has an object that `wanted` accepts, and gives it; throws with
   * `what` after `timeoutMs`.
   */
  async findInTree(wanted, what, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    let nodes = [];
    for (;;) {
      nodes = await this.tree();
      const found = nodes.filter(wanted);
      if (found.length > 0) return found;
      if (Date.now() > deadline)
        throw new Error(`the tree never held ${what}; it has ${nodes.length} objects`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  /**
   * Waits until the recorded events hold `count` that `wanted` accepts; gives them. Throws after
   * `timeoutMs` with the events seen, so a failure shows what a screen reader did receive.
   */
  async waitForEvents(wanted, what, { count = 1, timeoutMs = 5000 } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const all = await this.events();
      const found = all.filter(wanted);
      if (found.length >= count) return found;
      if (Date.now() > deadline) {
        const shown = all.map(
          (e) =>
            `${e.type} on ${e.source?.role}${e.sourceLive ? ` (live ${e.sourceLive.live})` : ''}` +
            (e.child ? ` child ${e.child.role} "${e.child.text ?? e.child.name}"` : '') +
            (e.data !== undefined ? ` "${e.data}"` : ''),
        );
        throw new Error(
          `${found.length} of ${count} events ${what}; received ${all.length}:\n${shown.join('\n')}`,
        );
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  async stop() {
    this.child.stdin.end();
    if (this.child.exitCode === null) await once(this.child, 'exit');
  }
}
