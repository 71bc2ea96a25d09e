import type { VeltrowBridge } from '../bridge/native-bridge';
import type { AppData } from '../logic/types';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface BridgeCall {
  command: string;
  args: Record<string, unknown>;
  /** A deep copy of the arguments as they were when the call was made. */
  snapshot: unknown;
  /** The arguments' JSON text as the shell would receive it. */
  text: string;
  /** How the call came: with the arguments as a value, or as ready JSON text. */
  via: 'invoke' | 'invokeJson';
}

export type Handler = (args: Record<string, unknown>) => Promise<unknown>;

/**
 * A stand-in for the shell's bridge: it records every call, answers only the commands it
 * was given handlers for, and rejects any other with the shell's own "not found" text.
 */
export class FakeBridge implements VeltrowBridge {
  readonly calls: BridgeCall[] = [];
  outstanding = 0;
  maxOutstanding = 0;
  private storeListeners: (() => void)[] = [];

  constructor(private readonly handlers: Record<string, Handler>) {}

  onStoreChanged(listener: () => void): () => void {
    this.storeListeners = [...this.storeListeners, listener];
    return () => {
      this.storeListeners = this.storeListeners.filter((other) => other !== listener);
    };
  }

  /** Tells the page that the store changed, as the window does. */
  storeChanged(): void {
    for (const listener of this.storeListeners) listener();
  }

  /** How many listeners hear of the store's changes. */
  storeListenerCount(): number {
    return this.storeListeners.length;
  }

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    const text = JSON.stringify(args);
    this.calls.push({ command, args, snapshot: JSON.parse(text), text, via: 'invoke' });
    return this.answer(command, args);
  }

  /** Takes the arguments' text as the shell's bridge does: whole, or in pieces to be joined. */
  invokeJson(command: string, json: string | readonly string[]): Promise<unknown> {
    const text = typeof json === 'string' ? json : json.join('');
    let args: Record<string, unknown>;
    try {
      args = JSON.parse(text) as Record<string, unknown>;
    } catch (error) {
      return Promise.reject(`invalid JSON for command ${command}: ${String(error)}`);
    }
    this.calls.push({ command, args, snapshot: JSON.parse(text), text, via: 'invokeJson' });
    return this.answer(command, args);
  }

  private answer(command: string, args: Record<string, unknown>): Promise<unknown> {
    const handler = this.handlers[command];
    if (!handler) return Promise.reject(`Command ${command} not found`);
    this.outstanding += 1;
    this.maxOutstanding = Math.max(this.maxOutstanding, this.outstanding);
    return handler(args).finally(() => {
      this.outstanding -= 1;
    });
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  saves(): AppData[] {
    return this.calls
      .filter((call) => call.command === 'save_data')
      .map((call) => (call.snapshot as { data: AppData }).data);
  }
}

/** Installs the bridge and the shell's marker on the page; returns the undo. */
export function installBridge(bridge: VeltrowBridge): () => void {
  window.__veltrowNative = true;
  window.veltrowBridge = bridge;
  return () => {
    delete window.__veltrowNative;
    delete window.veltrowBridge;
  };
}

/** A store that keeps the offered workspace only when it is new, as the native side does. */
export function memoryStore(initial?: AppData) {
  let stored: AppData | undefined = initial;
  return {
    get stored() {
      return stored;
    },
    load: async (args: Record<string, unknown>) => {
      if (stored === undefined) stored = args.initialData as AppData;
      return JSON.parse(JSON.stringify(stored)) as AppData;
    },
    save: async (args: Record<string, unknown>) => {
      stored = args.data as AppData;
      return null;
    },
    /** Stores `workspace` as another program would, past the page. */
    replace(workspace: AppData) {
      stored = JSON.parse(JSON.stringify(workspace)) as AppData;
    },
  };
}
