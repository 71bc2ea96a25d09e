// Editing the workspace through real clicks and typing in the real app, then finding exactly that
// workspace again after a restart.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { PrivateHome, RunningApp, waitForFile } from '../lib/app.mjs';

const ENTER = '\uE007';
const modal = `//form[contains(concat(' ', @class, ' '), ' modal ')]`;
const rowOf = (title) =>
  `//div[contains(concat(' ', @class, ' '), ' task ')][.//b[normalize-space(.)=${JSON.stringify(title)}]]`;

async function addTask(session, title) {
  const fields = await session.findAll('input[aria-label="Task title"]');
  if (fields.length === 0) await session.click(await session.button('Add task', `//header`));
  const field = await session.find('input[aria-label="Task title"]');
  await session.type(field, title + ENTER);
  await session.waitFor(
    `(title) => [...document.querySelectorAll('.task .task-body b')].some((b) => b.textContent === title)`,
    10000,
    title,
  );
}

describe('operations in the real app', () => {
  let home;
  let mailRecord;
  let app;
  let stored;
  let shown;

  before(async () => {
    home = await PrivateHome.create();
    mailRecord = await home.installMailHandler();
    app = await RunningApp.start(home);
    await app.waitForWorkspace();
  });

  after(async () => {
    if (app) await app.quit().catch(() => {});
    await home?.remove();
  });

  test('create a project and add tasks to it', async () => {
    const { session } = app;
    await session.click(await session.find('button[aria-label="Create project"]'));
    await session.type(await session.find('input[placeholder="e.g. Client launch"]'), '  Garden  ');
    await session.type(
      await session.find('textarea[placeholder="What is this project about?"]'),
      'Beds and borders',
    );
    await session.click(await session.findXPath(`${modal}//button[@type='submit']`));
    await session.waitFor(`() => document.querySelector('.modal') === null`);
    await addTask(session, 'Sow the tomatoes');
    await addTask(session, 'Order compost');
    const store = await app.storedWorkspace((s) =>
      s.tasks.some((t) => t.title === 'Order compost'),
    );
    const garden = store.projects.at(-1);
    assert.equal(garden.name, 'Garden');
    assert.equal(garden.description, 'Beds and borders');
    const gardenTasks = store.tasks.filter((t) => t.projectId === garden.id).map((t) => t.title);
    // A new task goes first in the list.
    assert.deepEqual(gardenTasks, ['Order compost', 'Sow the tomatoes']);
  });

  test('complete, reopen and complete again', async () => {
    const { session } = app;
    await session.click(
      await session.findXPath(`${rowOf('Order compost')}//button[@aria-label='Complete task']`),
    );
    await session.click(
      await session.findXPath(`${rowOf('Sow the tomatoes')}//button[@aria-label='Complete task']`),
    );
    await session.click(
      await session.findXPath(`${rowOf('Sow the tomatoes')}//button[@aria-label='Reopen task']`),
    );
    const store = await app.storedWorkspace(
      (s) =>
        s.tasks.some((t) => t.title === 'Order compost' && t.completed) &&
        s.tasks.some((t) => t.title === 'Sow the tomatoes' && !t.completed),
    );
    const byTitle = Object.fromEntries(store.tasks.map((t) => [t.title, t]));
    assert.equal(byTitle['Order compost'].completed, true);
    assert.match(byTitle['Order compost'].completedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(byTitle['Sow the tomatoes'].completed, false);
    assert.equal(byTitle['Sow the tomatoes'].completedAt ?? null, null);
  });

  test('edit a task and move it to another project', async () => {
    const { session } = app;
    await session.click(
      await session.findXPath(`${rowOf('Sow the tomatoes')}//button[contains(@class,'task-body')]`),
    );
    const title = await session.findXPath(
      `${modal}//label[.//span[normalize-space(.)='Task']]//input`,
    );
    await session.replaceText(title, ' Sow the cherry tomatoes ');
    await session.type(
      await session.find('textarea[placeholder="Add helpful context..."]'),
      '  Under glass  ',
    );
    await session.click(
      await session.findXPath(
        `${modal}//label[.//span[normalize-space(.)='Project']]//option[normalize-space(.)='Website launch']`,
      ),
    );
    await session.click(await session.button('Save changes', modal));
    await session.waitFor(`() => document.querySelector('.modal') === null`);
    const store = await app.storedWorkspace((s) =>
      s.tasks.some((t) => t.title === 'Sow the cherry tomatoes'),
    );
    const task = store.tasks.find((t) => t.title === 'Sow the cherry tomatoes');
    assert.ok(task, 'the title is stored trimmed');
    assert.equal(task.note, '  Under glass  ', 'notes are stored as typed');
    assert.equal(store.projects.find((p) => p.id === task.projectId).name, 'Website launch');
  });

  test('delete a task from its details', async () => {
    const { session } = app;
    await session.click(
      await session.findXPath(`${rowOf('Order compost')}//button[contains(@class,'task-body')]`),
    );
    await session.click(await session.button('Delete', modal));
    await session.waitFor(`() => document.querySelector('.modal') === null`);
    const store = await app.storedWorkspace(
      (s) => !s.tasks.some((t) => t.title === 'Order compost'),
    );
    assert.equal(
      store.tasks.some((t) => t.title === 'Order compost'),
      false,
    );
  });

  test('deleting a project asks first; dismissing keeps it, accepting removes it', async () => {
    const { session } = app;
    await session.click(
      await session.findXPath(
        `//div[contains(@class,'projects')]//button[.//b[normalize-space(.)='Garden']]`,
      ),
    );
    await session.click(await session.find('button[aria-label="Project menu"]'));
    await session.click(await session.button('Delete project'));
    assert.equal(await session.alertText(), 'Delete “Garden” and all its tasks?');
    await session.dismissAlert();
    assert.ok((await app.storedWorkspace()).projects.some((p) => p.name === 'Garden'));

    // Declining leaves the menu open, so its item is still there.
    await session.click(await session.button('Delete project'));
    await session.acceptAlert();
    const store = await app.storedWorkspace((s) => !s.projects.some((p) => p.name === 'Garden'));
    assert.equal(
      store.projects.some((p) => p.name === 'Garden'),
      false,
    );
    stored = store;
    shown = await app.screen();
    assert.deepEqual(
      shown.projects,
      store.projects.map((p) => p.name),
    );
  });

  test('the support button hands the exact mail URL to the mail handler', async () => {
    const { session } = app;
    await rm(mailRecord, { force: true });
    await session.click(await session.button('Support', `//div[contains(@class,'side-footer')]`));
    await session.click(await session.find('.support-email'));
    const body = [
      'Veltrow version: 0.2.0',
      'Operating system:',
      '',
      'What happened:',
      '',
      'Steps to reproduce:',
    ]
      .map((line) => `${line}\n`)
      .join('');
    assert.equal(
      await waitForFile(mailRecord),
      `mailto:support@veltrow.app?subject=Veltrow%20support%20request&body=${encodeURIComponent(body)}`,
    );
    await session.click(await session.button('Done'));
  });

  test('after a restart the store and the screen hold exactly that workspace', async () => {
    assert.ok(stored, 'the earlier steps ran');
    assert.equal(await app.quit(), 0);
    app = await RunningApp.start(home);
    await app.waitForWorkspace();
    assert.deepEqual(await app.storedWorkspace(), stored);
    const again = await app.screen();
    assert.deepEqual(again.projects, shown.projects);
    assert.deepEqual(again.titles, shown.titles);
  });
});
