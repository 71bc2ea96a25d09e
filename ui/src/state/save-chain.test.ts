import { describe, expect, test } from 'vitest';
import { seedWorkspace } from '../logic/seed';
import type { AppData } from '../logic/types';
import { deferred, type Deferred } from '../test-support/fake-bridge';
import { createSaveChain } from './save-chain';

function workspaceNamed(name: string): AppData {
  const seed = seedWorkspace(new Date(2026, 6, 24));
  return { ...seed, projects: [{ ...seed.projects[0], name }] };
}

describe('createSaveChain', () => {
  test('runs one save at a time, in order, and reports each outcome in order', async () => {
    const pending: { data: AppData; done: Deferred<void> }[] = [];
    const reports: (string | null)[] = [];
    const chain = createSaveChain(
      (data) => {
        const done = deferred<void>();
        pending.push({ data, done });
        return done.promise;
      },
      (message) => reports.push(message),
    );

    chain.append(workspaceNamed('one'));
    chain.append(workspaceNamed('two'));
    const last = chain.append(workspaceNamed('three'));
    await Promise.resolve();
    expect(pending.map((p) => p.data.projects[0].name)).toEqual(['one']);

    pending[0].done.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(pending.map((p) => p.data.projects[0].name)).toEqual(['one', 'two']);

    pending[1].done.reject('Could not save the workspace: disk I/O error');
    await new Promise((r) => setTimeout(r, 0));
    expect(pending).toHaveLength(3);
    pending[2].done.resolve();
    await last;

    expect(reports).toEqual([
      null,
      'Changes are not saved: Could not save the workspace: disk I/O error',
      null,
    ]);
  });

  test.each([
    { name: 'a plain text', reason: 'database is locked', want: 'database is locked' },
    { name: 'an Error', reason: new Error('bridge gone'), want: 'bridge gone' },
    { name: 'another value', reason: 42, want: '42' },
  ])('a rejection with $name is shown as its text', async ({ reason, want }) => {
    const reports: (string | null)[] = [];
    const chain = createSaveChain(
      () => Promise.reject(reason),
      (message) => reports.push(message),
    );
    await chain.append(workspaceNamed('x'));
    expect(reports).toEqual([`Changes are not saved: ${want}`]);
  });

  test('a save that throws at once still lets the next one run', async () => {
    let calls = 0;
    const reports: (string | null)[] = [];
    const chain = createSaveChain(
      () => {
        calls += 1;
        if (calls === 1) throw new Error('synchronous failure');
        return Promise.resolve();
      },
      (message) => reports.push(message),
    );
    chain.append(workspaceNamed('a'));
    await chain.append(workspaceNamed('b'));
    expect(calls).toBe(2);
    expect(reports).toEqual(['Changes are not saved: synchronous failure', null]);
  });
});
