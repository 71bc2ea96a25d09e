// A large workspace in the real app: its save goes out in many parts over several turns of the
// page's event loop, arrives whole in the store, and a command sent meanwhile is answered on its
// own, not glued to the save's parts.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { appForSuite } from '../lib/suite.mjs';

const taskCount = 20000;

// Text that JSON has to escape, and surrogate pairs that fall on many part borders.
function largeWorkspace(count) {
  const projects = [
    {
      id: 'p1',
      name: 'Home',
      description: '',
      color: '#6D5DFC',
      createdAt: '2026-01-01T00:00:00.000Z',
    },
    {
      id: 'p2',
      name: 'Work 日本',
      description: 'Day job "and" more',
      color: '#ff7a59',
      createdAt: '2026-01-01T00:00:00.000Z',
    },
  ];
  const tasks = Array.from({ length: count }, (_, i) => ({
    id: `t${i}`,
    projectId: i % 2 ? 'p1' : 'p2',
    title: `Task ${i} \u{1F600} "Zoë"`,
    note: i % 3 ? `Line one\nline two\t\\ ${'\u{1F431}'.repeat(i % 7)}` : '',
    dueDate: i % 4 ? '2026-12-10' : '',
    priority: ['low', 'medium', 'high'][i % 3],
    completed: false,
    createdAt: '2026-01-01T00:00:00.000Z',
    completedAt: null,
  }));
  return { projects, tasks };
}

// Notes every message the bridge posts to the shell, and, once the page's save has posted its
// first part, asks for the app's version from a timer: that call comes while the save's parts
// are still going out.
const watch = `
  const log = [];
  window.__log = log;
  const handler = window.webkit.messageHandlers.veltrow;
  const post = handler.postMessage;
  let asked = false;
  handler.postMessage = function (message) {
    log.push(message.part !== undefined ? 'part' : message.command);
    if (message.part !== undefined && !asked) {
      asked = true;
      setTimeout(() => {
        log.push('asked for the version');
        window.veltrowBridge.invoke('plugin:app|version', {}).then(
          (version) => (window.__version = { version }),
          (failure) => (window.__version = { failure }),
        );
      }, 0);
    }
    return post.call(this, message);
  };
  return null;`;

describe('a save of 20,000 tasks', () => {
  const suite = appForSuite();

  before(async () => {
    const { app } = suite;
    assert.equal(await app.saveMadeInPage(largeWorkspace, taskCount), null);
    await app.reloadUntil(`() => document.querySelectorAll('.task').length > 0`);
  });

  test('arrives whole, and a command sent while it goes out is answered on its own', async () => {
    const { app } = suite;
    const { session } = app;
    const title = await session.execute(
      `return document.querySelector('.task:not(.done) .task-body b').textContent;`,
    );
    await session.execute(watch);
    await session.click(await session.find('.task:not(.done) .check'));

    const answer = await session.waitFor(`() => window.__version`, 30000);
    assert.match(answer.version ?? String(answer.failure), /^\d+\.\d+\.\d+/);

    const done = (workspace) => workspace.tasks.some((t) => t.title === title && t.completed);
    const stored = await app.storedWorkspace(done, 30000);
    assert.ok(done(stored), 'the store holds the completed task');
    // Everything else is exactly as it was stored. (The driver hands objects over with their
    // keys in an order of its own, so records are compared field by field.)
    const expected = largeWorkspace(taskCount);
    const projectFields = (p) => [p.id, p.name, p.description, p.color, p.createdAt];
    const taskFields = (t) => [
      t.id,
      t.projectId,
      t.title,
      t.note,
      t.dueDate,
      t.priority,
      t.createdAt,
    ];
    assert.deepEqual(stored.projects.map(projectFields), expected.projects.map(projectFields));
    assert.equal(stored.tasks.length, taskCount);
    const differing = stored.tasks.findIndex(
      (t, i) => JSON.stringify(taskFields(t)) !== JSON.stringify(taskFields(expected.tasks[i])),
    );
    assert.equal(differing, -1, `task ${differing} differs`);
    assert.deepEqual(
      stored.tasks.filter((t) => t.completed || t.completedAt !== null).map((t) => t.title),
      [title],
    );

    // The version was asked for between two parts of a save (the page's first save after the
    // reload, or this one), and its command went out right after that save's own.
    const log = await session.execute('return window.__log;');
    const asked = log.indexOf('asked for the version');
    const save = log.indexOf('save_data', asked);
    const shown = log.join(' ');
    assert.ok(log.filter((m) => m === 'part').length > 10, `many parts: ${shown}`);
    assert.ok(asked > 0 && save > asked, `asked while a save went out: ${shown}`);
    assert.ok(log.slice(asked + 1, save).includes('part'), `parts followed the request: ${shown}`);
    assert.equal(log.indexOf('plugin:app|version'), save + 1, shown);
  });
});
