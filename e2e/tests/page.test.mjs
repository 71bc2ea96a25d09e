// The page in the real app: first run, the browser-storage hand-over and later runs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { PrivateHome, RunningApp } from '../lib/app.mjs';

const storageKey = 'veltrow-data-v1';

const handedOver = {
  projects: [
    {
      id: 'garden',
      name: 'Garden',
      description: 'Beds and borders',
      color: '#28b487',
      createdAt: '2026-03-01T08:00:00.000Z',
    },
  ],
  tasks: [
    {
      id: 'g1',
      projectId: 'garden',
      title: 'Sow the tomatoes',
      note: 'Under glass',
      dueDate: '2026-03-20',
      priority: 'high',
      completed: false,
      createdAt: '2026-03-01T08:00:00.000Z',
      completedAt: null,
    },
    {
      id: 'g2',
      projectId: 'garden',
      title: 'Order compost',
      note: '',
      dueDate: '',
      priority: 'low',
      completed: true,
      createdAt: '2026-03-01T08:00:00.000Z',
      completedAt: '2026-03-02T09:00:00.000Z',
    },
  ],
};

async function shownWorkspace(app) {
  await app.waitForWorkspace();
  return app.screen();
}

describe('workspace across runs', () => {
  let home;

  before(async () => {
    home = await PrivateHome.create();
  });

  after(async () => {
    await home?.remove();
  });

  test('the first run stores the seed workspace and shows it', async () => {
    const app = await RunningApp.start(home);
    try {
      const shown = await shownWorkspace(app);
      const stored = await app.storedWorkspace();
      assert.ok(existsSync(home.database));
      assert.deepEqual(
        stored.projects.map((p) => p.id),
        ['launch', 'mobile', 'ops'],
      );
      assert.deepEqual(
        shown.projects,
        stored.projects.map((p) => p.name),
      );
      assert.ok(stored.tasks.length > 0);
      const titles = new Set(shown.titles);
      for (const task of stored.tasks.filter((t) => !t.completed)) {
        assert.ok(titles.has(task.title), `"${task.title}" is on screen`);
      }
      // Leave a workspace under the old browser-storage key for the next run to hand over.
      await app.session.execute(
        `window.localStorage.setItem('${storageKey}', arguments[0]); return null;`,
        JSON.stringify(handedOver),
      );
      await new Promise((resolve) => setTimeout(resolve, 1500));
    } finally {
      assert.equal(await app.quit(), 0);
    }
  });

  test('a workspace under the browser-storage key becomes a new store and the key is removed', async () => {
    // A new store: the database goes, the web view's storage (beside it) stays.
    for (const suffix of ['', '-wal', '-shm']) await rm(home.database + suffix, { force: true });
    const app = await RunningApp.start(home);
    try {
      const shown = await shownWorkspace(app);
      assert.deepEqual(await app.storedWorkspace(), handedOver);
      assert.equal(shown.storedKey, null);
      assert.deepEqual(shown.projects, ['Garden']);
      assert.ok(shown.titles.includes('Sow the tomatoes'));
    } finally {
      assert.equal(await app.quit(), 0);
    }
  });

  test('a later run keeps the stored workspace', async () => {
    const app = await RunningApp.start(home);
    try {
      const shown = await shownWorkspace(app);
      assert.deepEqual(await app.storedWorkspace(), handedOver);
      assert.ok(shown.titles.includes('Sow the tomatoes'));
      assert.ok(!shown.titles.includes('Draft launch checklist'));
    } finally {
      assert.equal(await app.quit(), 0);
    }
  });
});
