// What a screen reader receives from the real window, read over AT-SPI as Orca reads it: the
// events that carry the live regions' messages, a row's and a heading's words, and the names and
// states of the colour swatches.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { PrivateHome, RunningApp } from '../lib/app.mjs';
import { sqliteShell } from '../lib/command-line.mjs';
import { ScreenReader, accessibleAppEnv, startAccessibilityBus } from '../lib/screen-reader.mjs';

// An event that adds `text` to the live region of the given role ('status' or 'alert').
const said = (region, text) => (e) =>
  e.type === 'object:children-changed:add' &&
  e.source?.attributes?.['container-live-role'] === region &&
  e.child?.text?.trim() === text;

describe('heard through AT-SPI in the real window', () => {
  let stopBus;
  let reader;
  let home;
  let app;
  let session;

  before(async () => {
    stopBus = await startAccessibilityBus();
    reader = await ScreenReader.start();
    home = await PrivateHome.create();
    app = await RunningApp.start(home, { env: accessibleAppEnv });
    session = app.session;
    await app.waitForWorkspace();
    await reader.findInTree((n) => n.role === 'status bar', 'the status region');
  });

  after(async () => {
    if (app) await app.quit().catch(() => {});
    await reader?.stop();
    await stopBus?.();
    await home?.remove();
  });

  const firstOpenTitle = () =>
    session.execute(`return document.querySelector('.task:not(.done) .task-body b').textContent;`);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 300));

  test('completing a task is said by the status region, the same words twice are said twice', async () => {
    const title = await firstOpenTitle();
    await reader.clear();
    // The check button of the row of `title`, clicked as a person does.
    const toggle = async () =>
      session.click(
        await session.findXPath(
          `//div[@role="listitem"][.//b[text()=${JSON.stringify(title)}]]//button[contains(@class,"check")]`,
        ),
      );
    await toggle();
    await reader.waitForEvents(said('status', `Task completed: ${title}`), 'completing');
    await settle();
    await toggle();
    await reader.waitForEvents(said('status', `Task reopened: ${title}`), 'reopening');
    await settle();
    await toggle();
    await reader.waitForEvents(said('status', `Task completed: ${title}`), 'completing again', {
      count: 2,
    });
  });

  test('a message raised while the task-details dialog is open is said there', async () => {
    const title = await firstOpenTitle();
    await session.click(await session.find('.task:not(.done) button.edit'));
    const [dialog] = await reader.findInTree(
      (n) => n.role === 'dialog' && n.name === 'Task details',
      'the task-details dialog',
    );
    assert.ok(dialog.states.includes('modal'), `the dialog's states: ${dialog.states}`);
    await reader.clear();
    // The row behind the dialog is inert to the person; the script completes its task as a save
    // or another window could while the dialog is open.
    await session.execute(
      `document.querySelector('.task:not(.done) button.check').click(); return null;`,
    );
    await reader.waitForEvents(said('status', `Task completed: ${title}`), 'during the dialog');
    await session.click(await session.button('Cancel'));
    await settle();
  });

  test('a row reads as a sentence and the projects heading as written', async () => {
    // The seed's first task: in the project "Website launch", due today, of high priority.
    // WebKit puts a space where the title's block ends, before the first comma; speech pauses
    // at the comma the same.
    const spoken = (name) => name.replace(/ ,/g, ',');
    const sentence =
      'Review final homepage copy, Project: Website launch, Due: Today, High priority';
    await reader.findInTree(
      (n) => n.role === 'push button' && spoken(n.name) === sentence,
      `the row button named "${sentence}"`,
    );
    const tree = await reader.tree();
    const rows = tree
      .filter((n) => n.role === 'push button' && n.name.includes(', Project: '))
      .map((n) => spoken(n.name));
    assert.ok(rows.length >= 5, `row buttons: ${rows.join(' | ')}`);
    for (const name of rows) {
      assert.match(name, /^[^,]+, Project: [^,]+(, Due: [^,]+)?, (High|Medium|Low) priority$/);
    }
    // The sidebar's heading and the navigation it names, in the case they are written in.
    const heard = (n) => [n.name, (n.text ?? '').replaceAll('\ufffc', '').trim()];
    const projects = tree.flatMap(heard).filter((words) => /^projects$/i.test(words));
    assert.ok(projects.length >= 2, 'the heading and the navigation it names');
    assert.deepEqual(
      projects,
      projects.map(() => 'Projects'),
    );
  });

  test('the colour swatches are a radio group of named colours, the chosen one checked', async () => {
    await session.click(await session.find('button[aria-label="Create project"]'));
    const names = ['Coral', 'Violet', 'Green', 'Amber', 'Blue', 'Pink'];
    const swatches = async () => (await reader.tree()).filter((n) => n.role === 'radio button');
    await reader.findInTree((n) => n.role === 'radio button', 'a swatch');
    const group = (await reader.tree()).filter((n) => n.name === 'Color' && n.role !== 'label');
    assert.equal(group.length, 1, 'one object named Color');
    const checked = (list) => list.filter((n) => n.states.includes('checked')).map((n) => n.name);
    let list = await swatches();
    assert.deepEqual(
      list.map((n) => n.name),
      names,
    );
    assert.deepEqual(checked(list), ['Coral']);
    await session.click(await session.find('.colors button:nth-child(5)'));
    await settle();
    list = await swatches();
    assert.deepEqual(checked(list), ['Blue']);
    await session.click(await session.button('Cancel'));
    await settle();
  });

  test('an information page that opens is announced, and the focus stays on its button', async () => {
    await reader.clear();
    await session.click(await session.button('Privacy'));
    await reader.waitForEvents(said('status', 'Privacy policy opened'), 'opening the page');
    const focused = await reader.focused();
    assert.equal(focused?.name, 'Privacy');
    await session.click(await session.button('Done'));
  });
});

// Refused saves: the warning's alert region says each one, in the window and in an open dialog.
describe('a refused save is heard through AT-SPI', () => {
  let stopBus;
  let reader;
  let home;
  let app;
  let session;

  before(async () => {
    stopBus = await startAccessibilityBus();
    reader = await ScreenReader.start();
    home = await PrivateHome.create();
    app = await RunningApp.start(home, { env: accessibleAppEnv });
    session = app.session;
    await app.waitForWorkspace();
    await reader.findInTree((n) => n.role === 'status bar', 'the status region');
    // The store now says a newer Veltrow wrote it: every later save of this window is refused.
    await sqliteShell(home.database, 'PRAGMA user_version = 99');
  });

  after(async () => {
    if (app) await app.quit().catch(() => {});
    await reader?.stop();
    await stopBus?.();
    await home?.remove();
  });

  const refused = (e) =>
    e.type === 'object:children-changed:add' &&
    e.source?.attributes?.['container-live-role'] === 'alert' &&
    /^Changes are not saved: Could not open the Veltrow database: it was written by a newer version of Veltrow/.test(
      e.child?.text?.trim() ?? '',
    );

  test('in the window', async () => {
    await reader.clear();
    await session.click(await session.find('.task:not(.done) button.check'));
    await reader.waitForEvents(refused, 'the refused save');
  });

  test('while the task-details dialog is open', async () => {
    await session.click(await session.find('.task:not(.done) button.edit'));
    await reader.findInTree((n) => n.role === 'dialog', 'the task-details dialog');
    await reader.clear();
    await session.execute(
      `document.querySelector('.task:not(.done) button.check').click(); return null;`,
    );
    await reader.waitForEvents(refused, 'the refused save during the dialog');
    await session.click(await session.button('Cancel'));
  });
});
