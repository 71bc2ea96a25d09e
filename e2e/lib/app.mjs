// Starts the real app in a private home under WebKitWebDriver and cleans up after it.
import { mkdtemp, mkdir, readFile, rm, writeFile, chmod } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDriver } from './webdriver.mjs';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const appBinary = process.env.VELTROW_BINARY ?? join(repoRoot, 'build', 'veltrow');

// A throw-away home with its own XDG folders, so tests never touch the user's data.
export class PrivateHome {
  static async create() {
    const root = await mkdtemp(join(tmpdir(), 'veltrow-e2e-'));
    const home = new PrivateHome(root);
    for (const dir of [home.dataHome, home.cacheHome, home.configHome]) {
      await mkdir(dir, { recursive: true });
    }
    return home;
  }

  constructor(root) {
    this.root = root;
    this.dataHome = join(root, 'data');
    this.cacheHome = join(root, 'cache');
    this.configHome = join(root, 'config');
    this.appData = join(this.dataHome, 'com.marbeck.veltrow');
    this.database = join(this.appData, 'veltrow.sqlite3');
  }

  env(extra = {}) {
    return {
      ...process.env,
      HOME: this.root,
      XDG_DATA_HOME: this.dataHome,
      XDG_CACHE_HOME: this.cacheHome,
      XDG_CONFIG_HOME: this.configHome,
      GTK_A11Y: 'none',
      NO_AT_BRIDGE: '1',
      ...extra,
    };
  }

  // Registers a mailto: handler that writes the URL it was given to a file, and makes it the
  // default. Gives the path of that file.
  async installMailHandler() {
    const record = join(this.root, 'mailto-received.txt');
    const script = join(this.root, 'record-mailto.sh');
    await writeFile(
      script,
      `#!/bin/sh\nprintf '%s' "$1" > '${record}.part' && mv '${record}.part' '${record}'\n`,
    );
    await chmod(script, 0o755);
    const applications = join(this.dataHome, 'applications');
    await mkdir(applications, { recursive: true });
    await writeFile(
      join(applications, 'veltrow-test-mail.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test mail\nExec=${script} %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n`,
    );
    await writeFile(
      join(this.configHome, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/mailto=veltrow-test-mail.desktop\n',
    );
    return record;
  }

  async remove() {
    // The web process may still be finishing its cache writes for a moment after the app ends.
    await rm(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

// The ids of a process's children, from the kernel's list.
function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8')
      .split(' ')
      .filter((id) => id.trim() !== '')
      .map(Number);
  } catch {
    return [];
  }
}

function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

function isZombie(pid) {
  try {
    return / Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\)/, ''));
  } catch {
    return true;
  }
}

export async function waitForFile(path, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!existsSync(path)) {
    if (Date.now() > deadline) throw new Error(`${path} did not appear`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return readFile(path, 'utf8');
}

// One running app: the driver, its session, and the exit status the app reported.
export class RunningApp {
  static async start(home, { env = {} } = {}) {
    // The driver starts this wrapper, which runs the app and records its standard error and exit
    // status, so tests can see what it reported and how the process ended.
    const wrapper = join(home.root, 'run-veltrow.sh');
    const stamp = Date.now();
    const status = join(home.root, `exit-status-${stamp}`);
    const stderr = join(home.root, `stderr-${stamp}.txt`);
    const stdout = join(home.root, `stdout-${stamp}.txt`);
    const pid = join(home.root, `pid-${stamp}`);
    // The app runs in a subshell of its own, which records its exit status even when the driver
    // ends the wrapper it started before the app has finished closing.
    await writeFile(
      wrapper,
      `#!/bin/sh\n(\n  '${appBinary}' "$@" >'${stdout}' 2>'${stderr}' &\n  echo $! > '${pid}'\n` +
        `  wait $!\n  echo $? > '${status}'\n) &\nwait $!\n`,
    );
    await chmod(wrapper, 0o755);
    const driver = await startDriver(home.env(env));
    try {
      const session = await driver.newSession(wrapper);
      const app = new RunningApp(driver, session, { status, stdout, stderr, pid });
      await app.session.waitFor(`() => document.readyState === 'complete'`);
      return app;
    } catch (error) {
      await driver.stop();
      throw error;
    }
  }

  constructor(driver, session, files) {
    this.driver = driver;
    this.session = session;
    this.statusFile = files.status;
    this.stdoutFile = files.stdout;
    this.stderrFile = files.stderr;
    this.pidFile = files.pid;
  }

  // Waits until the app's standard output holds `line` at least `count` times.
  async waitForStdoutLines(line, count, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const written = await readFile(this.stdoutFile, 'utf8').catch(() => '');
      if (written.split('\n').filter((l) => l === line).length >= count) return;
      if (Date.now() > deadline)
        throw new Error(`standard output never said "${line}" ${count} times:\n${written}`);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  // The app's process id.
  async pid() {
    return Number((await readFile(this.pidFile, 'utf8')).trim());
  }

  // The processes of the app's page: its descendants named WebKitWebProcess (the sandbox puts
  // them a few levels down).
  async pageProcesses() {
    const found = [];
    const visit = (pid) => {
      for (const child of childrenOf(pid)) {
        if (commandName(child) === 'WebKitWebProces') found.push(child);
        visit(child);
      }
    };
    visit(await this.pid());
    return found;
  }

  // Waits for the app to end; gives its exit status and how long after `since` (a
  // performance.now() time) its process was seen gone, to within a few milliseconds.
  async waitForExit(pid, since, timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs;
    while (existsSync(`/proc/${pid}`) && !isZombie(pid)) {
      if (Date.now() > deadline)
        throw new Error(`the app (${pid}) still runs after ${timeoutMs} ms`);
      await new Promise((resolve) => setTimeout(resolve, 2));
    }
    const endedMs = performance.now() - since;
    const status = Number((await waitForFile(this.statusFile)).trim());
    return { status, endedMs };
  }

  // Waits until the app's standard error holds `text`; gives all of it.
  async waitForStderr(text, timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const written = await readFile(this.stderrFile, 'utf8').catch(() => '');
      if (written.includes(text)) return written;
      if (Date.now() > deadline)
        throw new Error(`standard error never said "${text}":\n${written}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  // Calls a command through the page's bridge; gives { value } or { rejected }.
  invoke(command, args) {
    return this.session.run(
      `(command, args) => window.veltrowBridge.invoke(command, args)`,
      command,
      args,
    );
  }

  // Saves a workspace made in the page: `make` is a function whose source text runs there, called
  // with `count`. Large workspaces are made where they are saved, so the driver never carries
  // them. Gives what the command answered, or throws its failure. The source goes into the
  // driver's script itself: the page's security policy refuses to make code from text.
  async saveMadeInPage(make, count) {
    const outcome = await this.session.run(
      `async (count) => {
        const make = (${make.toString()});
        return window.veltrowBridge.invoke('save_data', { data: make(count) });
      }`,
      count,
    );
    if (outcome.rejected) throw new Error(outcome.rejected);
    return outcome.value;
  }

  // Reloads the page and waits until the new document satisfies `predicate`. The old document
  // carries a mark, so it never counts; while the page is between documents the driver may fail
  // to run the check, which counts as not yet.
  async reloadUntil(predicate, timeoutMs = 60000) {
    await this.session.execute(
      'window.__beforeReload = true; setTimeout(() => location.reload(), 0); return null;',
    );
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const done = await this.session
        .execute(`return window.__beforeReload === undefined && (${predicate})();`)
        .catch(() => false);
      if (done) return;
      if (Date.now() > deadline) throw new Error(`timed out reloading until ${predicate}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  // Waits until the page shows the workspace screen, and until the frame that first drew it has
  // passed: the page sends its first save after that frame, and a test that writes to the store
  // from here on comes after it.
  async waitForWorkspace() {
    await this.session.waitFor(`() => document.querySelector('.app-shell') !== null`);
    const settled = await this.session.run(
      `() => new Promise((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 20))))`,
    );
    if (settled.rejected) throw new Error(settled.rejected);
  }

  // What the workspace screen shows: project names in the sidebar, task titles in the list, and
  // the page's old browser-storage key.
  screen() {
    return this.session.execute(`return {
      projects: [...document.querySelectorAll('.projects .project b')].map((e) => e.textContent),
      titles: [...document.querySelectorAll('.task .task-body b')].map((e) => e.textContent),
      storedKey: window.localStorage.getItem('veltrow-data-v1'),
    };`);
  }

  // The store's workspace, read again until `until` holds for it (a save the page has just
  // started may not have finished) or 10 s have passed; the caller's assertions then say what
  // differs. Without `until`, the store as it is now.
  async storedWorkspace(until = () => true, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const loaded = await this.invoke('load_data', {});
      if (loaded.rejected) throw new Error(loaded.rejected);
      if (until(loaded.value) || Date.now() > deadline) return loaded.value;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  // Ends the session, which closes the window, and gives the app's exit status. The window
  // closes once the page has sent what it holds, and the driver, which did not close it itself,
  // may then answer "no such window" or not answer at all, now and then without having asked the
  // app to close; the app then gets SIGTERM, as at a log-out, which closes it the same way.
  async quit() {
    let status;
    try {
      const pid = await this.pid().catch(() => undefined);
      this.session.delete().catch(() => {});
      const ended = await waitForFile(this.statusFile, 5000).catch(() => undefined);
      if (ended !== undefined) {
        status = Number(ended.trim());
      } else {
        if (pid !== undefined && existsSync(`/proc/${pid}`)) process.kill(pid, 'SIGTERM');
        status = Number((await waitForFile(this.statusFile, 15000)).trim());
      }
    } finally {
      await this.driver.stop();
    }
    // Whatever a test did, the page's security policy refused nothing the app ships; a test that
    // provokes a refusal on purpose reads standard error itself and ends with quitProvoked().
    if (!this.provokedRefusal) {
      const stderr = await readFile(this.stderrFile, 'utf8').catch(() => '');
      const refused = stderr.split('\n').filter((line) => line.includes("page's security policy"));
      if (refused.length > 0)
        throw new Error(`the page refused its own content:\n${refused.join('\n')}`);
    }
    return status;
  }

  // Quits an app whose test made the page's security policy refuse something on purpose.
  quitProvoked() {
    this.provokedRefusal = true;
    return this.quit();
  }
}
