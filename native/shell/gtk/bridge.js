// The command bridge, added to the page's top frame before any page script runs. It defines
// window.__veltrowNative and window.veltrowBridge, whose two methods send a command as a script
// message with reply and give a promise of its answer:
//   invoke(command, args)      the arguments as a value, made into JSON text at the call;
//   invokeJson(command, json)  the arguments as ready JSON text: one string, or pieces whose
//                              concatenation is the text.
// Two more serve a close: onClose(handler) lets the page say how it sends what it still holds,
// and settleBeforeClose(), which the window calls, runs that handler, waits for every answer and
// gives whether everything was stored: false when the handler said not or threw, or when the last
// save answered failed.
// The promise resolves with the parsed JSON result and rejects with the failure text itself, a
// plain string. Everything the page can reach is frozen, so a page script cannot swap it.
// Two more let the page follow the store: onStoreChanged(listener) lets the page hear that the
// store was changed by something else (another window, a command line import, any other
// program), or that a save of its own was merged with such changes, and gives a function that
// takes the listener back; storeChanged(), which the window calls then, calls every listener. A
// listener that throws does not keep the others from hearing, and the window's call never fails
// because of the page.
//
// Each command goes out as one message, or, when its arguments are large, as parts followed by
// a last message. Every message names the command, carries the command's sequence id (greater
// than every earlier command's) and its own index among the command's messages, from 0:
//   {id: 7, command: 'save_data', index: 0, last: false, part: '{"data":...'}
//   {id: 7, command: 'save_data', index: 1, last: false, part: '...'}
//   {id: 7, command: 'save_data', index: 2, last: true, args: '...}'}
// The native side joins the parts to their last message and refuses a message that does not fit
// (see native/core/include/veltrow/channel/command_channel.h). A command whose sending stops half-way
// (posting threw, or the native side refused one of its parts) leaves nothing to be joined to
// the next: that one's new id tells the native side to drop the parts it holds.
(() => {
  'use strict';
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.veltrow;
  // Taken now, before any page script could replace them.
  const now = performance.now.bind(performance);
  const postToSelf = window.postMessage.bind(window);
  const textOf = (reason) =>
    typeof reason === 'string'
      ? reason
      : reason && reason.message !== undefined
        ? String(reason.message)
        : String(reason);
  const ignore = () => {};

  // Large arguments go in parts of at most this many characters, each its own message, before the
  // last message, which carries the rest. The native side holds the parts of one command at a
  // time, and a message of a newer command drops them, so nothing of another command may go out
  // between them: commands wait in a queue and go out whole, one after the other, in the order
  // they were given.
  const partLength = 262144;
  // Posting stops for a turn of the event loop once it has held the thread this long, so that
  // input and frames get through while a large command goes out. A small command on an empty
  // queue goes out at once, within the call.
  const sliceMs = 4;

  // The id of the last command given. Ids start from the document's time origin in
  // microseconds rather than from 0: the native side starts a new sequence when a page goes, and
  // should a message of the page that went arrive after that, this page's ids still lie above
  // its. They stay exact whole numbers in a double for two centuries.
  const origin = performance.timeOrigin;
  let lastId = Number.isFinite(origin) && origin > 0 ? Math.floor(origin) * 1000 : 0;

  const queue = [];
  let resumeScheduled = false;
  // Posting comes back in a later task through a message the window sends itself: it is not
  // clamped as nested timers are, and it stays within this process. The message carries a token
  // no page script knows, and this listener, the window's first, keeps it from every other.
  const resumeToken = `veltrow-bridge-${Math.random()}`;
  const scheduleResume = () => {
    resumeScheduled = true;
    postToSelf(resumeToken, '*');
  };
  window.addEventListener(
    'message',
    (event) => {
      if (event.source !== window || event.data !== resumeToken) return;
      event.stopImmediatePropagation();
      resumeScheduled = false;
      flush();
    },
    true,
  );

  // The next `count` characters of the job's text, or one fewer when the last of them would be the
  // first half of a surrogate pair that the rest completes: half of one does not survive the trip
  // as text.
  const take = (job, count) => {
    const taken = [];
    let left = count;
    while (left > 0) {
      const piece = job.pieces[job.nextPiece];
      const end = Math.min(piece.length, job.offset + left);
      taken.push(job.offset === 0 && end === piece.length ? piece : piece.slice(job.offset, end));
      left -= end - job.offset;
      job.offset = end;
      if (end === piece.length) {
        job.nextPiece += 1;
        job.offset = 0;
      }
    }
    let text = taken.length === 1 ? taken[0] : taken.join('');
    const last = text.charCodeAt(text.length - 1);
    if (count < job.remaining && last >= 0xd800 && last <= 0xdbff) {
      text = text.slice(0, -1);
      if (job.offset === 0) {
        job.nextPiece -= 1;
        job.offset = job.pieces[job.nextPiece].length;
      }
      job.offset -= 1;
    }
    job.remaining -= text.length;
    return text;
  };

  // Sends one message of the job: a part while more than a part's length is left, else the last
  // message with the rest, which ends the job. A job already failed sends nothing more.
  const postNext = (job) => {
    if (job.settled) return true;
    const index = job.sent;
    job.sent += 1;
    if (job.remaining > partLength) {
      const part = take(job, partLength);
      // The native side answers a part at once; a refusal means the command cannot run, and
      // its text is the reason to give.
      handler
        .postMessage({ id: job.id, command: job.command, index, last: false, part })
        .then(ignore, (reason) => job.reject(textOf(reason)));
      return false;
    }
    const args = take(job, job.remaining);
    handler
      .postMessage({ id: job.id, command: job.command, index, last: true, args })
      .then((reply) => JSON.parse(reply))
      .then(job.resolve, (reason) => job.reject(textOf(reason)));
    return true;
  };

  // Posts what is queued until the slice is used up; the first message of a slice always goes.
  const flush = () => {
    const start = now();
    let posted = false;
    let lastPostMs = 0;
    while (queue.length > 0) {
      const before = now();
      // Another message that took as long as the last one would run past the slice.
      if (posted && before - start + lastPostMs > sliceMs) {
        scheduleResume();
        return;
      }
      const job = queue[0];
      let done;
      try {
        done = postNext(job);
      } catch (error) {
        done = true;
        job.reject(textOf(error));
      }
      posted = true;
      lastPostMs = now() - before;
      if (done) queue.shift();
    }
  };

  // Whether the last save that was answered failed: the store then does not hold what the page
  // last sent, whatever the page itself says.
  const saveCommand = 'save_data';
  let lastSaveFailed = false;

  // Commands given and not yet answered, and who waits for there to be none.
  let unanswered = 0;
  let whenAnswered = [];
  const answered = () => {
    unanswered -= 1;
    if (unanswered > 0) return;
    const waiting = whenAnswered;
    whenAnswered = [];
    for (const resume of waiting) resume();
  };

  const send = (command, pieces) =>
    new Promise((resolve, reject) => {
      const remaining = pieces.reduce((sum, piece) => sum + piece.length, 0);
      unanswered += 1;
      lastId += 1;
      // A job settles once: a refused part settles it before its last message's answer comes.
      const job = {
        id: lastId,
        command,
        pieces,
        nextPiece: 0,
        offset: 0,
        remaining,
        sent: 0,
        settled: false,
      };
      const settle = (finish, failed) => (value) => {
        if (job.settled) return;
        job.settled = true;
        if (command === saveCommand) lastSaveFailed = failed;
        answered();
        finish(value);
      };
      job.resolve = settle(resolve, false);
      job.reject = settle(reject, true);
      queue.push(job);
      if (!resumeScheduled && queue.length === 1) flush();
    });

  // What the page does when its window is asked to close: a function that sends every change
  // the page holds and settles once they are answered. One at a time; a later one replaces it.
  let closeHandler = null;
  const onClose = (handler) => {
    if (typeof handler !== 'function') throw new TypeError('onClose takes a function');
    closeHandler = handler;
    return () => {
      if (closeHandler === handler) closeHandler = null;
    };
  };

  // Called by the window when it is asked to close: runs the page's close handler, then resolves
  // once every command given so far, and any the handler gave, has been answered.
  const settleBeforeClose = async () => {
    let stored = true;
    if (closeHandler !== null) {
      try {
        stored = (await closeHandler()) !== false;
      } catch {
        // Whatever the handler managed to send is still waited for below; that it failed
        // means the page cannot vouch for its changes.
        stored = false;
      }
    }
    if (unanswered > 0) await new Promise((resume) => whenAnswered.push(resume));
    return stored && !lastSaveFailed;
  };

  // Who hears of the store's changes. Each registration is an entry of its own, so a listener
  // given twice is called twice and each taking back removes only its own entry.
  let storeListeners = [];
  const onStoreChanged = (listener) => {
    if (typeof listener !== 'function') throw new TypeError('onStoreChanged takes a function');
    const entry = { listener };
    storeListeners = [...storeListeners, entry];
    return () => {
      storeListeners = storeListeners.filter((other) => other !== entry);
    };
  };

  // Called by the window when the store changed. The listeners are those registered when the call
  // came: one that registers or takes back another meanwhile changes the next call, not this one.
  const storeChanged = () => {
    for (const { listener } of storeListeners) {
      try {
        listener();
      } catch {
        // The page's listener reports its own failures; the window only tells of the change.
      }
    }
  };

  const invoke = (command, args) => {
    let json;
    try {
      json = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      return Promise.reject(textOf(error));
    }
    return send(String(command), [json]);
  };

  const invokeJson = (command, json) => {
    // The pieces are copied: the page may reuse its array once the call has returned.
    const pieces =
      typeof json === 'string' ? [json] : Array.isArray(json) ? Array.from(json) : null;
    if (pieces === null || pieces.some((piece) => typeof piece !== 'string')) {
      return Promise.reject(`Could not run ${String(command)}: its arguments are not JSON text`);
    }
    return send(String(command), pieces);
  };

  Object.defineProperty(window, '__veltrowNative', { value: true, enumerable: false });
  Object.defineProperty(window, 'veltrowBridge', {
    value: Object.freeze({
      invoke,
      invokeJson,
      onClose,
      settleBeforeClose,
      onStoreChanged,
      storeChanged,
    }),
    enumerable: false,
  });
})();
