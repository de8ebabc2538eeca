// Types of the Halvora desktop client library (index.js).

/** Arguments of a command: named arguments, or raw bytes. */
export type InvokeArgs =
  | Record<string, unknown>
  | number[]
  | ArrayBuffer
  | ArrayBufferView
  | null;

/** Request headers as an object, as [name, value] pairs, or a Headers object. */
export type InvokeHeaders =
  | Record<string, string>
  | Array<[string, string]>
  | { forEach(callback: (value: string, name: string) => void): void };

export interface InvokeOptions {
  /** Extra request headers, handed to the command. */
  headers?: InvokeHeaders;
}

/** True when the page runs inside Halvora desktop. */
export function isDesktop(): boolean;

/**
 * Calls a native command, e.g. "set_badge" or "plugin:notification|notify".
 * Rejects with InvokeError, or NotDesktopError outside Halvora desktop.
 */
export function invoke<T = unknown>(
  cmd: string,
  args?: InvokeArgs,
  options?: InvokeOptions,
): Promise<T>;

/** Thrown when a desktop-only operation is used outside Halvora desktop. */
export class NotDesktopError extends Error {
  name: 'NotDesktopError';
}

/** A refusal of the bridge itself, recognised from its message. */
export type Refusal =
  | { kind: 'not-allowed'; command: string }
  | { kind: 'plugin-not-found'; plugin: string }
  | { kind: 'command-not-found'; command: string }
  | { kind: 'invalid-args'; key: string; command: string; reason: string };

/** A command invocation that native code rejected. */
export class InvokeError extends Error {
  constructor(command: string, value: unknown);
  name: 'InvokeError';
  /** The command as it was invoked. */
  readonly command: string;
  /** The rejected value, as a rule the error message string. */
  readonly value: unknown;
  /** The bridge's refusal, or null for a command's own error. */
  readonly refusal: Refusal | null;
}

/** Recognises the bridge's refusal texts in a rejected value or an InvokeError. */
export function parseRefusal(error: unknown): Refusal | null;

/**
 * A stream of messages from native code, passed to a command as an argument.
 * Messages reach `onmessage` in the order native code sent them.
 */
export class Channel<T = unknown> {
  constructor(onmessage?: (message: T) => void);
  /** The callback id under which native code addresses this channel. */
  readonly id: number;
  onmessage: (message: T) => void;
  /** Serialises the channel as a command argument: "__CHANNEL__:" + id. */
  __halvoraSerialize(): string;
}

/** What an emit addresses, or what a listener listens to. */
export type EventTarget =
  | { kind: 'Any' }
  | { kind: 'App' }
  | { kind: 'AnyLabel' | 'Window' | 'Webview' | 'WebviewWindow'; label: string };

/** What a listener receives. */
export interface EventEnvelope<T = unknown> {
  event: string;
  /** The emitted payload; null when the emitter gave none. */
  payload: T;
  /** The id of the listener being called. */
  id: number;
}

export type EventHandler<T = unknown> = (event: EventEnvelope<T>) => void;
export type UnlistenFn = () => Promise<void>;

export interface ListenOptions {
  /** What the page listens to; any emit when absent. */
  target?: EventTarget | string;
}

/** Names of the events the desktop program emits about a window. */
export const WindowEvent: {
  readonly RESIZED: 'halvora://resize';
  readonly MOVED: 'halvora://move';
  readonly CLOSE_REQUESTED: 'halvora://close-requested';
  readonly DESTROYED: 'halvora://destroyed';
  readonly FOCUS: 'halvora://focus';
  readonly BLUR: 'halvora://blur';
  readonly SCALE_FACTOR_CHANGED: 'halvora://scale-change';
  readonly DRAG_ENTER: 'halvora://drag-enter';
  readonly DRAG_OVER: 'halvora://drag-over';
  readonly DRAG_DROP: 'halvora://drag-drop';
  readonly DRAG_LEAVE: 'halvora://drag-leave';
  readonly THEME_CHANGED: 'halvora://theme-changed';
};

/**
 * Listens for `event`. Names use letters, digits, "-", "/", ":" and "_".
 * Resolves with a function that stops listening.
 */
export function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
/** Like listen, for the first emit only. */
export function once<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
/** Stops one listener of `event`. */
export function unlisten(event: string, eventId: number): Promise<void>;
/** Emits to every listener. */
export function emit(event: string, payload?: unknown): Promise<void>;
/** Emits to the listeners a target selects; a string is any window or web view of that label. */
export function emitTo(target: EventTarget | string, event: string, payload?: unknown): Promise<void>;

/** A native object in the page's resource table, addressed by number. */
export class Resource {
  constructor(rid: number);
  readonly rid: number;
  /** Releases the native object ("plugin:resources|close"). */
  close(): Promise<void>;
}

/** What the desktop program injects into its pages as window.__HALVORA__. */
export interface HalvoraBridge {
  readonly os: string;
  readonly channelFetchCommand: string;
  invoke(cmd: string, payload?: unknown, options?: InvokeOptions | null): Promise<unknown>;
  registerCallback(callback: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, value: unknown): void;
}
