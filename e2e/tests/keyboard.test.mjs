// The workspace driven with the keyboard alone in the real app: Tab, Enter and Space, and typing
// into fields. Each step checks where the focus is, and what the status region said.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { appForSuite } from '../lib/suite.mjs';

const TAB = '\uE004';
const ENTER = '\uE007';
const SPACE = '\uE00D';

// A short description of the focused element: its kind, its name, the task it acts on (for a
// row's buttons), and whether it is inside a dialog.
const focusedSource = `() => {
  const e = document.activeElement;
  if (!e || e === document.body) return { kind: 'body' };
  const described = e.getAttribute('aria-describedby');
  return {
    kind: e.tagName.toLowerCase() + (e.classList.length ? '.' + [...e.classList].join('.') : ''),
    name: e.getAttribute('aria-label') ?? e.getAttribute('placeholder') ?? e.textContent.trim(),
    task: described ? document.getElementById(described).textContent : null,
    inDialog: e.closest('[role="dialog"]') !== null,
  };
}`;

describe('keyboard only, in the real web view', () => {
  const suite = appForSuite();
  let session;

  const focused = () => session.execute(`return (${focusedSource})();`);
  const status = () =>
    session.execute(`return document.querySelector('[role="status"]').textContent;`);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 150));

  async function press(...keys) {
    await session.pressKeys(...keys);
    await settle();
    return focused();
  }

  // Presses Tab until the focus is on an element that `wanted` accepts; gives the stops passed.
  async function tabTo(wanted, what, limit = 60) {
    const passed = [];
    for (let i = 0; i < limit; i += 1) {
      const now = await press(TAB);
      passed.push(now);
      if (wanted(now)) return passed;
    }
    throw new Error(`Tab never reached ${what}; passed ${JSON.stringify(passed.slice(-8))}`);
  }

  // Types text into the focused field, key by key.
  async function typeText(text) {
    await session.pressKeys(...text);
    await settle();
  }

  before(async () => {
    session = suite.app.session;
  });

  test('the task-details dialog: open, walk, cancel, save and delete', async () => {
    const edit = await tabTo((f) => f.kind === 'button.edit', 'an edit button');
    const title = edit.at(-1).task;
    assert.ok(title, 'the edit button names its task');

    assert.deepEqual(await press(ENTER), {
      kind: 'input',
      name: '',
      task: null,
      inDialog: true,
    });
    const walk = [];
    for (let i = 0; i < 11; i += 1) walk.push(await press(TAB));
    assert.ok(
      walk.every((f) => f.inDialog),
      `Tab left the dialog: ${JSON.stringify(walk)}`,
    );
    const names = walk.map(
      (f) =>
        `${f.kind} ${f.name.startsWith('Low') ? 'priority' : f.kind === 'select' ? 'project' : f.name}`,
    );
    // The due date is one field of three parts (month, day, year), each its own Tab stop.
    assert.deepEqual(names, [
      'textarea Add helpful context...',
      'input ',
      'input ',
      'input ',
      'select priority',
      'select project',
      'button.danger Delete',
      'button Cancel',
      'button.primary Save changes',
      'button.icon Close',
      'input ',
    ]);

    await tabTo((f) => f.name === 'Cancel', 'Cancel');
    assert.deepEqual(await press(SPACE), { ...edit.at(-1) });

    await press(ENTER);
    await tabTo((f) => f.name === 'Save changes', 'Save changes');
    assert.deepEqual(await press(ENTER), edit.at(-1));
    assert.equal(await status(), `Task saved: ${title}`);

    await press(SPACE);
    await tabTo((f) => f.name === 'Delete', 'Delete');
    const next = await press(SPACE);
    assert.equal(await status(), `Task deleted: ${title}`);
    // The focus goes to the same button of the row that took the deleted one's place.
    assert.equal(next.kind, 'button.edit');
    assert.notEqual(next.task, title);
    const titles = await suite.app.screen();
    assert.ok(!titles.titles.includes(title));
  });

  test("a row's check button completes and reopens its task, and says so", async () => {
    const check = (await tabTo((f) => f.kind === 'button.check', 'a check button')).at(-1);
    assert.equal(check.name, 'Complete task');
    const done = await press(SPACE);
    assert.deepEqual(done, { ...check, name: 'Reopen task' });
    assert.equal(await status(), `Task completed: ${check.task}`);
    assert.deepEqual(await press(ENTER), check);
    assert.equal(await status(), `Task reopened: ${check.task}`);
  });

  test('the composer: add with Enter, cancel with Space; the focus returns to "Add task"', async () => {
    const addTask = (
      await tabTo((f) => f.kind === 'button.primary' && f.name === 'Add task', '"Add task"')
    ).at(-1);
    assert.equal((await press(ENTER)).name, 'Task title');
    await typeText('Water the plants');
    assert.deepEqual(await press(ENTER), addTask);
    assert.equal(await status(), 'Task added: Water the plants');
    assert.equal(
      (await suite.app.screen()).titles.filter((t) => t === 'Water the plants').length,
      1,
    );

    await press(SPACE);
    await tabTo((f) => f.name === 'Cancel', 'Cancel');
    assert.deepEqual(await press(SPACE), addTask);
  });

  test('the new-project dialog: the focus stays inside and comes back to "Create project"', async () => {
    const create = (
      await tabTo((f) => f.name === 'Create project' && !f.inDialog, '"Create project"')
    ).at(-1);
    assert.equal((await press(ENTER)).name, 'e.g. Client launch');
    const walk = [];
    for (let i = 0; i < 10; i += 1) walk.push((await press(TAB)).name);
    // "Create project" is disabled while the name is empty, so the walk passes it by.
    assert.deepEqual(walk, [
      'What is this project about?',
      'Coral',
      'Violet',
      'Green',
      'Amber',
      'Blue',
      'Pink',
      'Cancel',
      'Close',
      'e.g. Client launch',
    ]);
    await tabTo((f) => f.name === 'Close', 'Close');
    assert.deepEqual(await press(SPACE), create);

    await press(ENTER);
    await typeText('Garden');
    await tabTo((f) => f.name === 'Blue', 'a colour');
    await press(SPACE);
    assert.equal(
      await session.execute(
        `return document.querySelector('.colors .selected').getAttribute('aria-label');`,
      ),
      'Blue',
    );
    await tabTo((f) => f.name === 'Create project' && f.inDialog, 'the dialog\'s "Create project"');
    assert.deepEqual(await press(ENTER), create);
    assert.equal(await status(), 'Project created: Garden');
    assert.equal(
      await session.execute(
        `return document.querySelector('.sidebar [aria-current="page"] b').textContent;`,
      ),
      'Garden',
    );
  });

  test('deleting the project from its menu hands the focus to "All tasks"', async () => {
    const menu = (await tabTo((f) => f.name === 'Project menu', 'the project menu')).at(-1);
    assert.deepEqual(await press(ENTER), menu);
    assert.equal((await press(TAB)).name, 'Delete project');
    // The driver cannot press keys while the web view's own prompt is up (the operations tests
    // answer that prompt); here the page's confirmation is answered yes and records the question.
    await session.execute(
      `window.confirm = (question) => { window.__asked = question; return true; };`,
    );
    const now = await press(ENTER);
    assert.equal(
      await session.execute(`return window.__asked;`),
      'Delete “Garden” and all its tasks?',
    );
    // The entry's name ends with its count, here with its hidden words.
    assert.equal(now.kind, 'button.nav.active');
    assert.match(now.name, /^All tasks\d+ open tasks?$/);
    assert.equal(await status(), 'Project deleted: Garden');
  });

  test('the terms page: its buttons follow "Terms" in the Tab order and its text scrolls', async () => {
    const terms = (await tabTo((f) => f.name === 'Terms', '"Terms"')).at(-1);
    assert.deepEqual(await press(ENTER), terms); // the overlay moves no focus
    assert.ok(await session.execute(`return document.querySelector('.info-modal') !== null;`));
    const close = await press(TAB);
    assert.deepEqual([close.kind, close.name, close.inDialog], ['button.icon', 'Close', true]);
    const text = await press(TAB);
    assert.deepEqual([text.kind, text.inDialog], ['div.legal-copy', true]);
    const scrolled = () =>
      session.execute(`return document.querySelector('.legal-copy').scrollTop;`);
    assert.equal(await scrolled(), 0);
    await press(SPACE);
    // The web view may scroll smoothly; the text has moved once the scrolling has begun.
    await session.waitFor(`() => document.querySelector('.legal-copy').scrollTop > 0`, 3000);
    assert.deepEqual(await focused(), text);
    const done = await press(TAB);
    assert.deepEqual([done.name, done.inDialog], ['Done', true]);
    // Nothing behind the overlay but its own button can be reached.
    assert.deepEqual(await press(TAB), terms);
    await tabTo((f) => f.name === 'Done', 'Done');
    assert.deepEqual(await press(SPACE), terms);
    assert.ok(await session.execute(`return document.querySelector('.info-modal') === null;`));
  });
});
