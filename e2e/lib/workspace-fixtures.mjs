// Small workspaces in the export's form, a private home that holds one, and the page's task rows
// as the tests find them.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { PrivateHome } from './app.mjs';
import { veltrow } from './command-line.mjs';

export const project = (id, name, color = '#3b82f6') => ({
  id,
  name,
  description: '',
  color,
  createdAt: '2026-01-01T00:00:00.000Z',
});

export const task = (id, projectId, title, extra = {}) => ({
  id,
  projectId,
  title,
  note: '',
  dueDate: '',
  priority: 'medium',
  completed: false,
  createdAt: '2026-01-01T00:00:00.000Z',
  completedAt: null,
  ...extra,
});

// A private home whose store holds `content`, imported through the command line.
export async function homeWith(content) {
  const home = await PrivateHome.create();
  const file = join(home.root, 'start.json');
  await writeFile(file, JSON.stringify(content));
  const imported = await veltrow(home, ['--import', file]);
  assert.equal(imported.status, 0, imported.stderr);
  return home;
}

// The row of the task titled `title`, as an XPath.
export const rowOf = (title) =>
  `//div[contains(concat(' ', @class, ' '), ' task ')][.//b[normalize-space(.)=${JSON.stringify(title)}]]`;

// A page function giving the titles of the rows shown.
export const titlesShown = `() => [...document.querySelectorAll('.task .task-body b')].map((b) => b.textContent)`;

// A page function telling whether the row of the task titled `title` is shown done.
export const isDone = (title) =>
  `() => document.evaluate(${JSON.stringify(rowOf(title))}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.classList.contains('done') ?? false`;
