// The shell's bridge script, run against a stand-in for the web view's message handler: what it
// posts, in which order and in which slices, and what the page gets back.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import { deferred, type Deferred } from '../test-support/fake-bridge';

// The page's tests run from ui/; the script lives with the shell, which builds it in.
const source = readFileSync(resolve(process.cwd(), '../native/shell/gtk/bridge.js'), 'utf8');
const partLength = 262144;

interface Message {
  id: number;
  command: string;
  index: number;
  last: boolean;
  part?: string;
  args?: string;
}

interface Bridge {
  invoke(command: unknown, args?: unknown): Promise<unknown>;
  invokeJson(command: unknown, json: unknown): Promise<unknown>;
  onClose(handler: () => Promise<boolean>): () => void;
  settleBeforeClose(): Promise<boolean>;
  onStoreChanged(listener: unknown): () => void;
  storeChanged(): unknown;
}

type Listener = (event: {
  source: unknown;
  data: unknown;
  stopImmediatePropagation(): void;
}) => void;

/**
 * A page with the bridge script run in it. Each message posted to the shell costs `postMs` on
 * the page's clock and waits for an answer from the test; `turn` runs the event loop's next
 * turn, in which messages the window sent itself arrive.
 */
class ShellPage {
  clock = 0;
  readonly posted: Message[] = [];
  readonly answers: Deferred<string>[] = [];
  failPost: ((message: Message) => boolean) | undefined;
  /** A part this returns true for is refused by the shell, as its reply. */
  refusePart: ((message: Message) => boolean) | undefined;
  private readonly listeners: Listener[] = [];
  private selfMessages: unknown[] = [];
  readonly window: Record<string, unknown> & {
    veltrowBridge?: Bridge;
    __veltrowNative?: unknown;
  };

  constructor(
    readonly postMs: number,
    topFrame = true,
  ) {
    const handler = {
      postMessage: (message: Message) => {
        if (this.failPost?.(message)) throw new Error('The message handler is gone');
        this.clock += this.postMs;
        this.posted.push(message);
        const answer = deferred<string>();
        this.answers.push(answer);
        // The shell answers a part at once.
        if (!message.last) {
          if (this.refusePart?.(message)) {
            answer.reject(
              new Error(`Could not run ${message.command}: its arguments arrived out of order`),
            );
          } else {
            answer.resolve('null');
          }
        }
        return answer.promise;
      },
    };
    this.window = {
      webkit: { messageHandlers: { veltrow: handler } },
      postMessage: (data: unknown) => this.selfMessages.push(data),
      addEventListener: (type: string, listener: Listener) => {
        if (type === 'message') this.listeners.push(listener);
      },
    };
    this.window.top = topFrame ? this.window : {};
    const performance = { now: () => this.clock, timeOrigin: ShellPage.timeOrigin };
    new Function('window', 'performance', source)(this.window, performance);
  }

  /** The page's time origin, from which the bridge's ids start. */
  static readonly timeOrigin = 1765000000000.25;

  get bridge(): Bridge {
    return this.window.veltrowBridge as Bridge;
  }

  /** Delivers the messages the window sent itself; false when there were none. */
  turn(): boolean {
    const arrived = this.selfMessages;
    this.selfMessages = [];
    for (const data of arrived) {
      for (const listener of this.listeners) {
        listener({ source: this.window, data, stopImmediatePropagation: () => undefined });
      }
    }
    return arrived.length > 0;
  }

  /** Turns the event loop until nothing is left to post; gives how many turns that took. */
  drain(): number {
    let turns = 0;
    while (this.turn()) turns += 1;
    return turns;
  }

  /** The answer to the command message at `index` among the posted ones. */
  answer(index: number, reply: string): void {
    this.answers[index].resolve(reply);
  }

  /**
   * Each command posted whole, with the text of its arguments, its parts joined in front. Checks
   * on the way that the messages tell the native side where each belongs: one command's messages
   * go out together, under one id greater than every earlier command's and one name, indexed
   * from 0, with a part in every message but the last. A command whose messages stop before its
   * last is left out, as the native side drops it.
   */
  commands(): { command: string; args: string }[] {
    const sent: { command: string; args: string }[] = [];
    let previous: Message | undefined;
    for (const message of this.posted) {
      const continues = previous !== undefined && !previous.last && message.id === previous.id;
      if (continues) {
        expect(message.command).toBe(previous?.command);
        expect(message.index).toBe((previous?.index ?? 0) + 1);
      } else {
        expect(message.id).toBeGreaterThan(previous?.id ?? 0);
        expect(message.index).toBe(0);
      }
      expect(Number.isSafeInteger(message.id)).toBe(true);
      expect(typeof (message.last ? message.args : message.part)).toBe('string');
      expect(message.last ? message.part : message.args).toBeUndefined();
      if (message.last) {
        const parts = this.posted.filter((m) => m.id === message.id && !m.last);
        sent.push({
          command: message.command,
          args: parts.map((m) => m.part).join('') + (message.args as string),
        });
      }
      previous = message;
    }
    return sent;
  }
}

// The id of the first command a page gives: its time origin in microseconds, and one more.
const firstId = Math.floor(ShellPage.timeOrigin) * 1000 + 1;

const highSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
const lowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

describe('the bridge script', () => {
  test('a small command goes out within the call and resolves with the parsed answer', async () => {
    const page = new ShellPage(1);
    const call = page.bridge.invoke('plugin:app|version', {});
    expect(page.posted).toEqual([
      { id: firstId, command: 'plugin:app|version', index: 0, last: true, args: '{}' },
    ]);
    page.answer(0, '"0.2.0"');
    await expect(call).resolves.toBe('0.2.0');
  });

  test.each([
    {
      name: 'the shell refuses the command',
      call: (page: ShellPage) => {
        const call = page.bridge.invoke('nothing', { a: 1 });
        page.answers[0].reject(new Error('Command nothing not found'));
        return call;
      },
      text: 'Command nothing not found',
    },
    {
      name: 'the answer is not JSON',
      call: (page: ShellPage) => {
        const call = page.bridge.invoke('load_data', {});
        page.answer(0, '{');
        return call;
      },
      text: /JSON/,
    },
    {
      name: 'the arguments contain themselves',
      call: (page: ShellPage) => {
        const args: Record<string, unknown> = {};
        args.self = args;
        return page.bridge.invoke('save_data', args);
      },
      text: /./,
    },
    {
      name: 'the arguments given as JSON are not text',
      call: (page: ShellPage) => page.bridge.invokeJson('save_data', ['{"data":', 7, '}']),
      text: 'Could not run save_data: its arguments are not JSON text',
    },
    {
      name: 'posting the message fails',
      call: (page: ShellPage) => {
        page.failPost = () => true;
        return page.bridge.invoke('load_data', {});
      },
      text: 'The message handler is gone',
    },
  ])('a failure reaches the page as plain text: $name', async ({ call, text }) => {
    const page = new ShellPage(1);
    const reason: unknown = await call(page).then(
      () => 'resolved',
      (error: unknown) => error,
    );
    expect(typeof reason).toBe('string');
    expect(reason).toMatch(text);
  });

  const pair = '\u{1F600}';
  test.each([
    { name: 'exactly one part long', pieces: ['a'.repeat(partLength)], messages: 1 },
    { name: 'one character over a part', pieces: ['a'.repeat(partLength + 1)], messages: 2 },
    { name: 'exactly two parts long', pieces: ['b'.repeat(2 * partLength)], messages: 2 },
    { name: 'several parts and a rest', pieces: ['c'.repeat(3 * partLength + 17)], messages: 4 },
    {
      name: 'a surrogate pair across the first part border',
      pieces: ['a'.repeat(partLength - 1) + pair + 'b'.repeat(partLength)],
      messages: 3,
    },
    { name: 'surrogate pairs all along', pieces: [pair.repeat(partLength + 3)], messages: 3 },
    {
      name: 'a pair split between two pieces at the part border',
      pieces: ['a'.repeat(partLength - 1) + pair[0], pair[1] + 'b'.repeat(10)],
      messages: 2,
    },
    {
      name: 'pieces of every size, empty ones too',
      pieces: ['{', '', 'x'.repeat(100000), pair, 'y'.repeat(partLength), '', 'z'.repeat(7e4), '}'],
      messages: 2,
    },
  ])('arguments arrive whole, in parts of at most a part: $name', ({ pieces, messages }) => {
    const page = new ShellPage(0);
    void page.bridge.invokeJson('save_data', pieces);
    page.drain();
    const text = pieces.join('');
    expect(page.commands()).toEqual([{ command: 'save_data', args: text }]);
    const texts = page.posted.map((message) => message.part ?? (message.args as string));
    expect(page.posted.slice(0, -1).every((message) => message.part !== undefined)).toBe(true);
    expect(page.posted).toHaveLength(messages);
    for (const posted of texts) {
      expect(posted.length).toBeLessThanOrEqual(partLength);
      expect(posted.length).toBeGreaterThan(0);
      // Half of a surrogate pair does not survive the trip as text.
      expect(highSurrogate(posted.charCodeAt(posted.length - 1))).toBe(false);
      expect(lowSurrogate(posted.charCodeAt(0))).toBe(false);
    }
  });

  test('pieces given as JSON are copied: changing the array later changes nothing', () => {
    const page = new ShellPage(5);
    const pieces = ['"', 'a'.repeat(partLength), '"'];
    void page.bridge.invokeJson('save_data', pieces);
    pieces[1] = 'changed';
    page.drain();
    expect(page.commands()[0].args).toBe(`"${'a'.repeat(partLength)}"`);
  });

  test('a large command goes out in slices, a turn of the event loop between them', () => {
    const text = 'd'.repeat(4 * partLength + 1);
    // Quick posts: everything goes out within the call.
    const quick = new ShellPage(0);
    void quick.bridge.invokeJson('save_data', text);
    expect(quick.posted).toHaveLength(5);
    expect(quick.drain()).toBe(0);
    // Posts of 3 ms: one per slice, the rest in later turns.
    const slow = new ShellPage(3);
    void slow.bridge.invokeJson('save_data', text);
    expect(slow.posted).toHaveLength(1);
    expect(slow.turn()).toBe(true);
    expect(slow.posted).toHaveLength(2);
    expect(slow.drain()).toBe(3);
    expect(slow.commands()).toEqual([{ command: 'save_data', args: text }]);
    // Posts of 1 ms: as many as fit in a slice of 4 ms.
    const brisk = new ShellPage(1);
    void brisk.bridge.invokeJson('save_data', text);
    expect(brisk.posted).toHaveLength(4);
    expect(brisk.drain()).toBe(1);
    expect(brisk.posted).toHaveLength(5);
  });

  test('commands given while a large one goes out follow its last message, in order', async () => {
    const page = new ShellPage(3);
    const big = `{"data":"${'e'.repeat(2 * partLength)}"}`;
    const save = page.bridge.invokeJson('save_data', big);
    const open = page.bridge.invoke('plugin:opener|open_url', { url: 'mailto:a@b.c' });
    page.turn();
    const version = page.bridge.invoke('plugin:app|version', {});
    // Still one part of the save to go: nothing of the later commands is out yet.
    expect(page.posted.map((m) => (m.last ? m.command : 'part'))).toEqual(['part', 'part']);
    page.drain();
    expect(page.posted.map((m) => (m.last ? m.command : 'part'))).toEqual([
      'part',
      'part',
      'save_data',
      'plugin:opener|open_url',
      'plugin:app|version',
    ]);
    expect(page.commands()).toEqual([
      { command: 'save_data', args: big },
      { command: 'plugin:opener|open_url', args: '{"url":"mailto:a@b.c"}' },
      { command: 'plugin:app|version', args: '{}' },
    ]);
    // Each call gets its own command's answer.
    page.answer(4, '"0.2.0"');
    page.answer(3, 'null');
    page.answers[2].reject(new Error('Could not save the workspace: disk I/O error'));
    await expect(version).resolves.toBe('0.2.0');
    await expect(open).resolves.toBeNull();
    await expect(save).rejects.toBe('Could not save the workspace: disk I/O error');
  });

  test('a command whose message cannot be posted fails alone; the next one still goes', async () => {
    const page = new ShellPage(3);
    page.failPost = (message) => message.command === 'plugin:opener|open_url';
    const save = page.bridge.invokeJson('save_data', 'f'.repeat(partLength + 5));
    const open = page.bridge.invoke('plugin:opener|open_url', { url: 'https://example.org' });
    const version = page.bridge.invoke('plugin:app|version', {});
    page.drain();
    expect(page.commands().map((c) => c.command)).toEqual(['save_data', 'plugin:app|version']);
    await expect(open).rejects.toBe('The message handler is gone');
    page.answer(1, 'null');
    page.answer(2, '"0.2.0"');
    await expect(save).resolves.toBeNull();
    await expect(version).resolves.toBe('0.2.0');
  });

  test('every message names its command, id and index; only the last carries the rest', () => {
    const page = new ShellPage(0);
    const a = 'a'.repeat(partLength);
    const b = 'b'.repeat(partLength);
    void page.bridge.invokeJson('save_data', [a, b, '!']);
    void page.bridge.invoke('load_data', {});
    expect(page.posted).toEqual([
      { id: firstId, command: 'save_data', index: 0, last: false, part: a },
      { id: firstId, command: 'save_data', index: 1, last: false, part: b },
      { id: firstId, command: 'save_data', index: 2, last: true, args: '!' },
      { id: firstId + 1, command: 'load_data', index: 0, last: true, args: '{}' },
    ]);
  });

  test('a command whose part cannot be posted fails and leaves nothing for the next one', async () => {
    const page = new ShellPage(3);
    page.failPost = (message) => message.id === firstId && message.index === 1;
    const failed = page.bridge.invokeJson('save_data', 'g'.repeat(3 * partLength + 5));
    const nextText = `{"data":"${'h'.repeat(partLength)}"}`;
    const next = page.bridge.invokeJson('save_data', nextText);
    page.drain();
    await expect(failed).rejects.toBe('The message handler is gone');
    // The failed command's first part went out, and nothing of it after that; the next command
    // starts under a new id from index 0, which tells the shell to drop that part.
    const orphan = page.posted[0];
    expect(page.posted.filter((m) => m.id === orphan.id)).toEqual([orphan]);
    expect(page.posted[1]).toMatchObject({ command: 'save_data', index: 0, last: false });
    expect(page.posted[1].id).toBeGreaterThan(orphan.id);
    expect(page.commands()).toEqual([{ command: 'save_data', args: nextText }]);
    page.answer(2, 'null');
    await expect(next).resolves.toBeNull();
  });

  test("a part the shell refuses fails its command with the shell's text, and the rest is not sent", async () => {
    const page = new ShellPage(3);
    page.refusePart = (message) => message.command === 'save_data';
    const save = page.bridge.invokeJson('save_data', 'i'.repeat(3 * partLength));
    const version = page.bridge.invoke('plugin:app|version', {});
    expect(page.posted).toHaveLength(1);
    await expect(save).rejects.toBe('Could not run save_data: its arguments arrived out of order');
    page.drain();
    expect(page.posted.map((m) => [m.command, m.index])).toEqual([
      ['save_data', 0],
      ['plugin:app|version', 0],
    ]);
    page.answer(1, '"0.2.0"');
    await expect(version).resolves.toBe('0.2.0');
  });

  test('a command refused by a part and answered by its last message settles once', async () => {
    // Quick posts: the whole save is out before the refusal of its first part arrives.
    const page = new ShellPage(0);
    page.refusePart = (message) => message.index === 0;
    const save = page.bridge.invokeJson('save_data', 'j'.repeat(partLength + 1));
    expect(page.posted.map((m) => m.last)).toEqual([false, true]);
    await expect(save).rejects.toBe('Could not run save_data: its arguments arrived out of order');
    page.answer(1, 'null');
    await expect(save).rejects.toBe('Could not run save_data: its arguments arrived out of order');

    // Counted once: a command given now is still waited for before a close.
    void page.bridge.invoke('plugin:app|version', {});
    let settled = false;
    const settling = page.bridge.settleBeforeClose().then(() => {
      settled = true;
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(settled).toBe(false);
    page.answer(2, '"0.2.0"');
    await settling;
    expect(settled).toBe(true);
  });

  test.each<[string, () => Promise<boolean>, boolean]>([
    ['every change stored', () => Promise.resolve(true), true],
    ['a change not stored', () => Promise.resolve(false), false],
    ['a handler that throws', () => Promise.reject(new Error('broken')), false],
  ])(
    'settling before a close answers whether the handler vouched for every change: %s',
    async (_label, handler, stored) => {
      const page = new ShellPage(1);
      page.bridge.onClose(handler);
      await expect(page.bridge.settleBeforeClose()).resolves.toBe(stored);
    },
  );

  test('settling before a close runs the close handler and waits for every answer, failed ones too', async () => {
    const page = new ShellPage(1);
    const earlier = page.bridge.invoke('plugin:app|version', {});
    const sent: Promise<unknown>[] = [];
    const remove = page.bridge.onClose(async () => {
      // The handler's own save goes out behind the earlier command.
      sent.push(page.bridge.invoke('save_data', { data: 'last change' }));
      await Promise.resolve();
      return true;
    });
    let settled = false;
    const settling = page.bridge.settleBeforeClose().then((stored) => {
      settled = true;
      return stored;
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(page.commands().map((c) => c.command)).toEqual(['plugin:app|version', 'save_data']);
    page.answer(0, '"0.2.0"');
    await earlier;
    await new Promise((r) => setTimeout(r, 0));
    expect(settled).toBe(false);
    page.answers[1].reject(new Error('Could not save Veltrow data: disk I/O error'));
    await expect(sent[0]).rejects.toBe('Could not save Veltrow data: disk I/O error');
    // The handler vouched for its changes, but the last save failed: not everything is stored.
    await expect(settling).resolves.toBe(false);

    // A handler taken back is not run again; with nothing outstanding the bridge settles at once,
    // and still says so until a save succeeds.
    remove();
    await expect(page.bridge.settleBeforeClose()).resolves.toBe(false);
    expect(page.posted).toHaveLength(2);
    const next = page.bridge.invoke('save_data', { data: 'again' });
    await new Promise((r) => setTimeout(r, 0));
    page.answer(2, 'null');
    await next;
    await expect(page.bridge.settleBeforeClose()).resolves.toBe(true);
  });

  test('a close handler that throws still lets the bridge wait for what was sent', async () => {
    const page = new ShellPage(1);
    page.bridge.onClose(() => {
      void page.bridge.invoke('save_data', {});
      return Promise.reject(new Error('serialising failed'));
    });
    let settled = false;
    const settling = page.bridge.settleBeforeClose().then(() => {
      settled = true;
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(settled).toBe(false);
    page.answer(0, 'null');
    await settling;
    expect(settled).toBe(true);
  });

  test('store change listeners hear every notice until each registration is taken back', () => {
    const page = new ShellPage(1);
    const heard: string[] = [];
    const first = () => heard.push('first');
    const second = () => heard.push('second');
    const removeFirst = page.bridge.onStoreChanged(first);
    const removeSecond = page.bridge.onStoreChanged(second);
    // The same listener given again is a registration of its own.
    const removeFirstAgain = page.bridge.onStoreChanged(first);
    page.bridge.storeChanged();
    expect(heard).toEqual(['first', 'second', 'first']);

    heard.length = 0;
    removeFirst();
    removeFirst();
    page.bridge.storeChanged();
    expect(heard).toEqual(['second', 'first']);

    heard.length = 0;
    removeSecond();
    removeFirstAgain();
    page.bridge.storeChanged();
    expect(heard).toEqual([]);
    // A notice sends nothing to the shell.
    expect(page.posted).toEqual([]);
  });

  test('a listener that throws keeps neither the others from hearing nor the call from returning', () => {
    const page = new ShellPage(1);
    const heard: string[] = [];
    page.bridge.onStoreChanged(() => {
      heard.push('thrower');
      throw new Error('listener failed');
    });
    page.bridge.onStoreChanged(() => {
      heard.push('string thrower');
      throw 'not an error';
    });
    page.bridge.onStoreChanged(() => heard.push('last'));
    let result: unknown = 'not called';
    expect(() => {
      result = page.bridge.storeChanged();
    }).not.toThrow();
    expect(result).toBeUndefined();
    expect(heard).toEqual(['thrower', 'string thrower', 'last']);
  });

  test('a notice goes to the listeners registered when it came', () => {
    const page = new ShellPage(1);
    const heard: string[] = [];
    let removeLater: () => void = () => undefined;
    page.bridge.onStoreChanged(() => {
      heard.push('first');
      // Taking back the next listener and adding another change the next notice only.
      removeLater();
      page.bridge.onStoreChanged(() => heard.push('added'));
    });
    removeLater = page.bridge.onStoreChanged(() => heard.push('later'));
    page.bridge.storeChanged();
    expect(heard).toEqual(['first', 'later']);
    heard.length = 0;
    page.bridge.storeChanged();
    expect(heard).toEqual(['first', 'added']);
  });

  test.each([
    { name: 'nothing', listener: undefined },
    { name: 'a text', listener: 'reload()' },
    { name: 'an object', listener: { handleEvent: () => undefined } },
  ])('onStoreChanged refuses $name', ({ listener }) => {
    const page = new ShellPage(1);
    expect(() => page.bridge.onStoreChanged(listener)).toThrow(TypeError);
    expect(() => page.bridge.storeChanged()).not.toThrow();
  });

  test('the bridge and the marker are frozen, and only the top frame gets them', () => {
    const page = new ShellPage(1);
    expect(page.window.__veltrowNative).toBe(true);
    expect(Object.isFrozen(page.bridge)).toBe(true);
    expect(Object.keys(page.window)).not.toContain('veltrowBridge');
    expect(() => {
      page.window.veltrowBridge = page.bridge;
    }).toThrow(TypeError);
    expect(() => Object.assign(page.bridge, { invoke: () => undefined })).toThrow(TypeError);
    expect(() => Object.assign(page.bridge, { storeChanged: () => undefined })).toThrow(TypeError);
    expect(() => Object.assign(page.bridge, { onStoreChanged: () => undefined })).toThrow(
      TypeError,
    );

    const frame = new ShellPage(1, false);
    expect(frame.window.veltrowBridge).toBeUndefined();
    expect(frame.window.__veltrowNative).toBeUndefined();
  });
});
