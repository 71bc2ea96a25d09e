// A small W3C WebDriver client for WebKitWebDriver, enough for the app tests: sessions, scripts,
// elements, actions, alerts and screenshots.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ''}`);
    this.error = value?.error;
  }
}

// Starts WebKitWebDriver with the given environment; the app it launches inherits it.
export async function startDriver(env) {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const base = `http://127.0.0.1:${port}`;
  for (let attempt = 0; attempt < 100; attempt += 1) {
    try {
      const response = await fetch(`${base}/status`);
      if (response.ok) return new Driver(base, child);
    } catch {
      // not listening yet
    }
    if (child.exitCode !== null) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  child.kill();
  throw new Error(`WebKitWebDriver did not start: ${stderr}`);
}

export class Driver {
  constructor(base, child) {
    this.base = base;
    this.child = child;
  }

  async request(method, path, body) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const payload = await response.json().catch(() => ({}));
    if (!response.ok) throw new WebDriverError(response.status, payload.value);
    return payload.value;
  }

  async newSession(binary, args = ['--automation']) {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args },
          unhandledPromptBehavior: 'ignore',
        },
      },
    });
    return new Session(this, value.sessionId);
  }

  // Ends the driver. One that is still waiting on a browser that has gone does not always
  // heed SIGTERM; it gets SIGKILL after a moment.
  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = once(this.child, 'exit');
    this.child.kill();
    const killer = setTimeout(() => this.child.kill('SIGKILL'), 2000);
    await exited;
    clearTimeout(killer);
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  call(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  delete() {
    return this.driver.request('DELETE', `/session/${this.id}`);
  }

  title() {
    return this.call('GET', '/title');
  }

  url() {
    return this.call('GET', '/url');
  }

  windowRect() {
    return this.call('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.call('POST', '/window/rect', rect);
  }

  closeWindow() {
    return this.call('DELETE', '/window');
  }

  // Runs `body` as the body of a function; `arguments` holds `args`.
  execute(body, ...args) {
    return this.call('POST', '/execute/sync', { script: body, args });
  }

  // Runs an async function given as source text and gives what its promise settles to. A
  // rejection comes back as { rejected: reason } because the driver cannot carry a rejected
  // string.
  async run(source, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${source})(...Array.from(arguments).slice(0, -1)))
        .then((value) => done({ value }), (reason) => done({ rejected: typeof reason === 'string' ? reason : String(reason && reason.message !== undefined ? reason.message : reason) }));`;
    return this.call('POST', '/execute/async', { script, args });
  }

  async waitFor(predicateSource, timeoutMs = 10000, ...args) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.execute(`return (${predicateSource})(...arguments);`, ...args);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicateSource}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  async find(css) {
    const value = await this.call('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT];
  }

  async findXPath(xpath) {
    const value = await this.call('POST', '/element', { using: 'xpath', value: xpath });
    return value[ELEMENT];
  }

  // The first button whose text, with white space collapsed, is `label`, optionally inside the
  // element matched by the XPath `scope`.
  button(label, scope = '') {
    return this.findXPath(`${scope}//button[normalize-space(.)=${JSON.stringify(label)}]`);
  }

  async findAll(css) {
    const value = await this.call('POST', '/elements', { using: 'css selector', value: css });
    return value.map((entry) => entry[ELEMENT]);
  }

  // Presses and releases each key in turn on whatever has the keyboard focus, as a person at the
  // keyboard would; `keys` holds WebDriver key codes or single characters.
  async pressKeys(...keys) {
    const actions = keys.flatMap((value) => [
      { type: 'keyDown', value },
      { type: 'keyUp', value },
    ]);
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.call('DELETE', '/actions');
  }

  click(element) {
    return this.call('POST', `/element/${element}/click`, {});
  }

  type(element, text) {
    return this.call('POST', `/element/${element}/value`, { text });
  }

  clear(element) {
    return this.call('POST', `/element/${element}/clear`, {});
  }

  // Replaces a text field's content as a person does: the whole text selected in the focused
  // field, then typed over. (The driver's clear empties the field without a key press, and the
  // page's next render can put the old text back before typing starts.)
  async replaceText(element, text) {
    await this.execute('const field = arguments[0]; field.focus(); field.select(); return null;', {
      [ELEMENT]: element,
    });
    return this.type(element, text);
  }

  text(element) {
    return this.call('GET', `/element/${element}/text`);
  }

  alertText() {
    return this.call('GET', '/alert/text');
  }

  acceptAlert() {
    return this.call('POST', '/alert/accept', {});
  }

  dismissAlert() {
    return this.call('POST', '/alert/dismiss', {});
  }

  async screenshot() {
    return Buffer.from(await this.call('GET', '/screenshot'), 'base64');
  }

  // The PNG of one element as drawn.
  async elementScreenshot(element) {
    return Buffer.from(await this.call('GET', `/element/${element}/screenshot`), 'base64');
  }
}
