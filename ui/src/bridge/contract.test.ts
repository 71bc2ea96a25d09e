// The request and reply pairs in contract/ are the ones the native tests run against a real
// store. Here the page's side of each is checked: what it sends, what it makes of the reply,
// and which failure text reaches the user.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { seedWorkspace } from '../logic/seed';
import type { AppData } from '../logic/types';
import { FakeBridge, installBridge } from '../test-support/fake-bridge';
import { directSaveRecords, errorText, loadWorkspace, saveWorkspace } from './native-bridge';

interface Step {
  label: string;
  command: 'load_data' | 'save_data';
  args: { initialData?: AppData; data?: AppData };
  reply?: AppData | null;
  failure?: string;
}

const { steps } = JSON.parse(
  // The page's tests run from ui/; the fixtures live beside it, shared with the native tests.
  readFileSync(resolve(process.cwd(), '../contract/workspace-commands.json'), 'utf8'),
) as { steps: Step[] };

let uninstall: (() => void) | undefined;
afterEach(() => {
  uninstall?.();
  uninstall = undefined;
});

describe('the command contract shared with the native half', () => {
  test.each(steps)('$label', async (step) => {
    const bridge = new FakeBridge({
      [step.command]: () =>
        step.failure === undefined ? Promise.resolve(step.reply) : Promise.reject(step.failure),
    });
    uninstall = installBridge(bridge);
    const call =
      step.command === 'load_data'
        ? loadWorkspace(step.args.initialData as AppData)
        : saveWorkspace(step.args.data as AppData);
    if (step.failure === undefined) {
      await expect(call).resolves.toEqual(step.command === 'load_data' ? step.reply : undefined);
    } else {
      const reason = await call.then(
        () => undefined,
        (error: unknown) => error,
      );
      expect(errorText(reason)).toBe(step.failure);
    }
    // The page sends exactly the arguments the native side was tested with.
    expect(bridge.calls.map(({ command, snapshot }) => ({ command, snapshot }))).toEqual([
      {
        command: step.command,
        snapshot: step.command === 'load_data' ? { initialData: step.args.initialData } : step.args,
      },
    ]);
  });

  test('a workspace too large to send in one go reaches the shell as the same text', async () => {
    const valid = steps.find((step) => step.command === 'save_data' && !step.failure)?.args.data;
    expect(valid?.tasks.length).toBeGreaterThan(0);
    const tasks = Array.from({ length: directSaveRecords + 1 }, (_, i) => ({
      ...valid!.tasks[i % valid!.tasks.length],
      id: `task-1765800000000-${100000 + i}`,
    }));
    const data: AppData = { projects: valid!.projects, tasks };
    const bridge = new FakeBridge({ save_data: () => Promise.resolve(null) });
    uninstall = installBridge(bridge);
    await saveWorkspace(data);
    expect(bridge.calls.map(({ command, via }) => ({ command, via }))).toEqual([
      { command: 'save_data', via: 'invokeJson' },
    ]);
    expect(bridge.calls[0].text).toBe(JSON.stringify({ data }));
  });

  test('the page writes its records with the fields, in the order, the store reads', () => {
    const valid = steps.find((step) => step.reply && step.reply.tasks.length > 0)?.reply;
    expect(valid).toBeDefined();
    const seed = seedWorkspace(new Date('2026-03-10T12:00:00Z'));
    expect(Object.keys(seed.projects[0])).toEqual(Object.keys(valid!.projects[0]));
    // An open task may leave out completedAt; the store reads that as none.
    const taskFields = Object.keys(valid!.tasks[0]);
    for (const task of seed.tasks) {
      const fields =
        'completedAt' in task ? taskFields : taskFields.filter((f) => f !== 'completedAt');
      expect(Object.keys(task)).toEqual(fields);
    }
  });
});
