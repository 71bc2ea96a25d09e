// In the real app a change is drawn before its save is serialised and sent through the bridge, and
// the save still brings that change to the store.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { appForSuite } from '../lib/suite.mjs';

const modal = `//form[contains(concat(' ', @class, ' '), ' modal ')]`;

// Notes, in order, the first animation frame after the page's DOM next changes and the first time
// the page serialises a workspace for save_data (the bridge serialises its arguments with the
// page's JSON.stringify).
const watch = `
  const seen = [];
  window.__seen = seen;
  const original = window.__originalStringify ?? JSON.stringify;
  window.__originalStringify = original;
  JSON.stringify = function (value, ...rest) {
    if (!seen.includes('save') && value && value.data && Array.isArray(value.data.tasks)) {
      seen.push('save');
    }
    return original.call(this, value, ...rest);
  };
  const observer = new MutationObserver(() => {
    observer.disconnect();
    requestAnimationFrame(() => seen.push('frame'));
  });
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  return null;`;

// Frames are slow to draw while a dialog fades in; the watch starts once nothing moves.
const stillness = `() => !document.getAnimations().some((a) => a.playState === 'running')`;

describe('saves after the frame that shows the change', () => {
  const suite = appForSuite();

  const cases = [
    {
      name: 'completing a task',
      async act(session) {
        const title = await session.execute(
          `return document.querySelector('.task:not(.done) .task-body b').textContent;`,
        );
        const check = await session.find('.task:not(.done) .check');
        await session.waitFor(stillness);
        await session.execute(watch);
        await session.click(check);
        return (stored) => stored.tasks.some((t) => t.title === title && t.completed);
      },
    },
    {
      name: 'saving a task edited in its dialog',
      async act(session) {
        await session.click(await session.find('.task .task-body'));
        const field = await session.findXPath(`${modal}//label[span='Task']/input`);
        await session.replaceText(field, 'Renamed in the dialog');
        // A blinking caret would redraw the blurred backdrop, and slow every frame, all along.
        await session.execute('document.activeElement.blur(); return null;');
        const submit = await session.findXPath(`${modal}//button[@type='submit']`);
        await session.waitFor(stillness);
        await session.execute(watch);
        await session.click(submit);
        return (stored) => stored.tasks.some((t) => t.title === 'Renamed in the dialog');
      },
    },
  ];

  for (const { name, act } of cases) {
    test(`${name}: the frame comes first, then the save, which reaches the store`, async () => {
      const { app } = suite;
      const { session } = app;
      const holds = await act(session);
      const seen = await session.waitFor(
        `() => window.__seen.length === 2 && window.__seen`,
        10000,
      );
      assert.deepEqual(seen, ['frame', 'save']);
      assert.ok(holds(await app.storedWorkspace(holds)), 'the store holds the change');
    });
  }
});
