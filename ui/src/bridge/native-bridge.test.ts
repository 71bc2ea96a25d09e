import { afterEach, describe, expect, test } from 'vitest';
import { FakeBridge, installBridge } from '../test-support/fake-bridge';
import { seedWorkspace } from '../logic/seed';
import type { AppData } from '../logic/types';
import {
  directSaveRecords,
  errorText,
  inNativeShell,
  isWorkspaceShape,
  loadWorkspace,
  onStoreChanged,
  openExternalUrl,
  readStoredWorkspace,
  removeStoredWorkspace,
  saveWorkspace,
  storageKey,
} from './native-bridge';

let uninstall: (() => void) | undefined;
afterEach(() => {
  uninstall?.();
  uninstall = undefined;
  localStorage.clear();
});

describe('isWorkspaceShape and readStoredWorkspace', () => {
  test.each([
    { name: 'both arrays', text: '{"projects":[],"tasks":[{"id":"x"}]}', want: true },
    { name: 'extra members', text: '{"projects":[],"tasks":[],"v":1}', want: true },
    { name: 'not JSON', text: '{projects:', want: false },
    { name: 'a JSON array', text: '[[],[]]', want: false },
    { name: 'null', text: 'null', want: false },
    { name: 'tasks missing', text: '{"projects":[]}', want: false },
    { name: 'tasks not an array', text: '{"projects":[],"tasks":{}}', want: false },
    { name: 'empty text', text: '', want: false },
  ])('$name: found = $want', ({ text, want }) => {
    localStorage.setItem(storageKey, text);
    expect(readStoredWorkspace() !== undefined).toBe(want);
    if (want) expect(isWorkspaceShape(JSON.parse(text))).toBe(true);
    // Reading never removes or rewrites the key.
    expect(localStorage.getItem(storageKey)).toBe(text);
  });

  test('an absent key gives none, and removing it twice is harmless', () => {
    expect(readStoredWorkspace()).toBeUndefined();
    removeStoredWorkspace();
    removeStoredWorkspace();
    expect(localStorage.getItem(storageKey)).toBeNull();
  });
});

describe('commands through the bridge', () => {
  test('the marker must be exactly true', () => {
    expect(inNativeShell()).toBe(false);
    uninstall = installBridge(new FakeBridge({}));
    expect(inNativeShell()).toBe(true);
  });

  test('load_data carries initialData and save_data carries data', async () => {
    const workspace = { projects: [], tasks: [] };
    const bridge = new FakeBridge({
      load_data: async () => workspace,
      save_data: async () => null,
    });
    uninstall = installBridge(bridge);
    await expect(loadWorkspace(workspace)).resolves.toEqual(workspace);
    await expect(saveWorkspace(workspace)).resolves.toBeUndefined();
    expect(bridge.calls.map((c) => [c.command, Object.keys(c.args)])).toEqual([
      ['load_data', ['initialData']],
      ['save_data', ['data']],
    ]);
  });

  test('a load answer without both lists is a failure, not a broken screen', async () => {
    uninstall = installBridge(new FakeBridge({ load_data: async () => null }));
    await expect(loadWorkspace({ projects: [], tasks: [] })).rejects.toThrow(
      'Could not open the workspace: the store answered without projects and tasks',
    );
  });

  test('a missing bridge behind the marker fails with a clear text', async () => {
    window.__veltrowNative = true;
    uninstall = () => delete window.__veltrowNative;
    const error: unknown = await saveWorkspace({ projects: [], tasks: [] }).catch((e) => e);
    expect(errorText(error)).toBe('Could not run save_data: the native bridge is missing');
  });

  test('the link opener gets the URL and its failure stays quiet', async () => {
    const bridge = new FakeBridge({});
    uninstall = installBridge(bridge);
    openExternalUrl('mailto:support@veltrow.app');
    await new Promise((r) => setTimeout(r, 0));
    // The fake refuses commands it does not know; nothing surfaces as an unhandled rejection.
    expect(bridge.calls.map((c) => [c.command, c.args])).toEqual([
      ['plugin:opener|open_url', { url: 'mailto:support@veltrow.app' }],
    ]);
  });

  test('outside the shell the link opener sends nothing', () => {
    const bridge = new FakeBridge({});
    window.veltrowBridge = bridge;
    uninstall = () => delete window.veltrowBridge;
    openExternalUrl('mailto:support@veltrow.app');
    expect(bridge.calls).toEqual([]);
  });
});

describe('onStoreChanged', () => {
  test("registers with the shell's bridge, and the function it gives takes the listener back", () => {
    const bridge = new FakeBridge({});
    uninstall = installBridge(bridge);
    let heard = 0;
    const stop = onStoreChanged(() => {
      heard += 1;
    });
    bridge.storeChanged();
    expect(heard).toBe(1);
    stop();
    bridge.storeChanged();
    expect(heard).toBe(1);
    expect(bridge.storeListenerCount()).toBe(0);
  });

  test.each([
    { name: 'no bridge', bridge: undefined },
    { name: 'a bridge that does not tell of changes', bridge: { invoke: async () => null } },
  ])('with $name, nothing is heard and taking back is harmless', ({ bridge }) => {
    window.__veltrowNative = true;
    window.veltrowBridge = bridge;
    uninstall = () => {
      delete window.__veltrowNative;
      delete window.veltrowBridge;
    };
    const stop = onStoreChanged(() => {
      throw new Error('never heard');
    });
    expect(() => stop()).not.toThrow();
  });
});

describe('saveWorkspace by the size of the workspace', () => {
  const seed = seedWorkspace(new Date(2026, 6, 24));
  // A workspace of `records` projects and tasks, with text JSON has to escape.
  const sized = (records: number): AppData => ({
    projects: seed.projects,
    tasks: Array.from({ length: records - seed.projects.length }, (_, i) => ({
      ...seed.tasks[i % seed.tasks.length],
      id: `task-1765800000000-${100000 + i}`,
      title: `"Item" ${i} \u{1F600} Zoë\n`,
    })),
  });

  test.each([
    { name: 'at the limit', records: directSaveRecords, json: true, via: 'invoke' },
    {
      name: 'one record past the limit',
      records: directSaveRecords + 1,
      json: true,
      via: 'invokeJson',
    },
    {
      name: 'large, to a bridge that takes no JSON text',
      records: 3000,
      json: false,
      via: 'invoke',
    },
  ])('$name: sent by $via as the text JSON.stringify gives', async ({ records, json, via }) => {
    const fake = new FakeBridge({ save_data: async () => null });
    uninstall = installBridge(
      json ? fake : { invoke: (command, args) => fake.invoke(command, args) },
    );
    const data = sized(records);
    await expect(saveWorkspace(data)).resolves.toBeUndefined();
    expect(fake.calls.map((c) => [c.command, c.via])).toEqual([['save_data', via]]);
    expect(fake.calls[0].text).toBe(JSON.stringify({ data }));
  });

  test("a large save that fails gives the shell's text", async () => {
    uninstall = installBridge(
      new FakeBridge({
        save_data: () => Promise.reject('Could not save the workspace: database is locked'),
      }),
    );
    const error: unknown = await saveWorkspace(sized(5000)).catch((e) => e);
    expect(errorText(error)).toBe('Could not save the workspace: database is locked');
  });
});
