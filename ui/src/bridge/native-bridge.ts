import type { AppData } from '../logic/types';
import { slicedJson } from './sliced-json';

// The only module that touches the shell's command bridge and browser storage.

export interface VeltrowBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /**
   * Sends a command whose arguments are ready JSON text, given whole or as pieces to be joined.
   * The shell's bridge has it; a bridge without it is sent the arguments as a value.
   */
  invokeJson?(command: string, json: string | readonly string[]): Promise<unknown>;
  /**
   * Sets what the page does when its window is asked to close: send every change it holds and
   * settle, once they are answered, with whether all of them were stored. Gives a function that
   * takes the handler back.
   */
  onClose?(handler: () => Promise<boolean>): () => void;
  /**
   * Lets `listener` hear that the store was changed by something other than this page, or that
   * a save of the page's was merged with such changes. Gives a function that takes it back.
   */
  onStoreChanged?(listener: () => void): () => void;
}

declare global {
  interface Window {
    __veltrowNative?: unknown;
    veltrowBridge?: VeltrowBridge;
  }
}

export const storageKey = 'veltrow-data-v1';

/** True when the shell marked the page as running inside it; asked at each decision. */
export function inNativeShell(): boolean {
  return window.__veltrowNative === true;
}

/** The text of a failed command: the shell rejects with the text itself. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  const bridge = window.veltrowBridge;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject(new Error(`Could not run ${command}: the native bridge is missing`));
  }
  try {
    return Promise.resolve(bridge.invoke(command, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

/** A value with `projects` and `tasks` arrays; the records inside are the store's to check. */
export function isWorkspaceShape(value: unknown): value is AppData {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return Array.isArray(record.projects) && Array.isArray(record.tasks);
}

/** Asks the store for its workspace, offering `initialData` for a store that is new. */
export async function loadWorkspace(initialData: AppData): Promise<AppData> {
  const result = await invoke('load_data', { initialData });
  // Showing an answer without both lists would crash the screen; fail the load instead.
  if (!isWorkspaceShape(result)) {
    throw new Error('Could not open the workspace: the store answered without projects and tasks');
  }
  return result;
}

/**
 * Workspaces of up to this many records (a few hundred kilobytes of JSON) are serialised and
 * sent in one go, which is quickest for them. Larger ones are serialised in slices that leave
 * the thread to input and frames in between.
 */
export const directSaveRecords = 1000;

/** Replaces the stored workspace with `data`. */
export async function saveWorkspace(data: AppData): Promise<void> {
  const bridge = window.veltrowBridge;
  // Whatever is not a workspace goes as it is: the store says what is wrong with it.
  const records = isWorkspaceShape(data) ? data.projects.length + data.tasks.length : 0;
  if (records <= directSaveRecords || typeof bridge?.invokeJson !== 'function') {
    await invoke('save_data', { data });
    return;
  }
  // The workspace is replaced, never edited in place, so it holds still while it is written.
  const pieces = await slicedJson({ data });
  await bridge.invokeJson('save_data', pieces);
}

/** The start screen the page drew, for the shell to keep for the next start. */
export interface StartScreen {
  /** The root element's content. */
  html: string;
  /** The workspace it shows. */
  workspace: AppData;
  /** The local day it was drawn on. */
  date: string;
  /** The height of the view it was drawn for. */
  viewHeight: number;
}

/** Hands the drawn start screen to the shell, which keeps it only while it is exactly true. */
export async function keepStartScreen(screen: StartScreen): Promise<void> {
  await invoke('plugin:start|keep_snapshot', { ...screen });
}

/**
 * The start data the shell put beside a start snapshot it served, taken out of the document; none
 * when the document came without one or the data is not whole.
 */
export function takeStartData(): { workspace: AppData; viewHeight: number } | undefined {
  const element = document.getElementById('start-data');
  if (element === null) return undefined;
  element.remove();
  try {
    const data = JSON.parse(element.textContent ?? '') as Record<string, unknown>;
    const { workspace, viewHeight } = data;
    if (!isWorkspaceShape(workspace) || typeof viewHeight !== 'number') return undefined;
    return { workspace, viewHeight };
  } catch {
    return undefined;
  }
}

/**
 * Lets `handler` send what the page holds when the window is asked to close; the window waits
 * for it, within a bound of its own. The handler settles with whether every change was stored:
 * when one was not, the window comes back instead of closing, with the page's warning. Gives a
 * function that takes the handler back.
 */
export function onCloseRequest(handler: () => Promise<boolean>): () => void {
  const bridge = window.veltrowBridge;
  if (!bridge || typeof bridge.onClose !== 'function') return () => undefined;
  return bridge.onClose(handler);
}

/**
 * Lets `listener` hear of every change to the store that this page did not make alone: another
 * window's save, an import, any other program's write, or a save of the page's own that the
 * shell merged with such changes. Gives a function that takes the listener back. Outside the
 * shell, or with a bridge that does not tell of changes, nothing is ever heard.
 */
export function onStoreChanged(listener: () => void): () => void {
  const bridge = window.veltrowBridge;
  if (!bridge || typeof bridge.onStoreChanged !== 'function') return () => undefined;
  return bridge.onStoreChanged(listener);
}

/** Asks the shell to open a URL in the system's handler; the outcome is not awaited. */
export function openExternalUrl(url: string): void {
  if (!inNativeShell()) return;
  invoke('plugin:opener|open_url', { url }).catch(() => {
    // A mail program that fails to start is not reported; the page stays as it was.
  });
}

function localStore(): Storage | undefined {
  try {
    return window.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

/** A workspace left in browser storage by an earlier version, or undefined. */
export function readStoredWorkspace(): AppData | undefined {
  try {
    const text = localStore()?.getItem(storageKey);
    if (!text) return undefined;
    const parsed: unknown = JSON.parse(text);
    return isWorkspaceShape(parsed) ? parsed : undefined;
  } catch {
    return undefined;
  }
}

export function removeStoredWorkspace(): void {
  try {
    localStore()?.removeItem(storageKey);
  } catch {
    // Nothing to do: the store already holds the workspace.
  }
}
