// The client library that the Halvora web app imports to reach the desktop
// program's native commands. It talks only to window.__HALVORA__, the bridge
// that the desktop program injects into its pages; in a plain browser
// isDesktop() is false and invoke() rejects with NotDesktopError.

const SERIALIZE_HOOK = '__halvoraSerialize';
const CHANNEL_PREFIX = '__CHANNEL__:';

function findBridge() {
  const bridge = globalThis.__HALVORA__;
  return typeof bridge === 'object' && bridge !== null ? bridge : null;
}

function requireBridge() {
  const bridge = findBridge();
  if (bridge === null) throw new NotDesktopError();
  return bridge;
}

/** True when the page runs inside Halvora desktop. */
export function isDesktop() {
  return findBridge() !== null;
}

/** Thrown when a desktop-only operation is used outside Halvora desktop. */
export class NotDesktopError extends Error {
  constructor() {
    super('Halvora desktop bridge not found: this page is not running in Halvora desktop');
    this.name = 'NotDesktopError';
  }
}

function messageOf(value) {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  try {
    const text = JSON.stringify(value);
    if (typeof text === 'string') return text;
  } catch {
    // Not JSON; fall through to the plain conversion.
  }
  return String(value);
}

/**
 * A command invocation that native code rejected. `value` is what the
 * rejection carried, as a rule the error message string.
 */
export class InvokeError extends Error {
  constructor(command, value) {
    super(messageOf(value), value instanceof Error ? { cause: value } : undefined);
    this.name = 'InvokeError';
    this.command = command;
    this.value = value;
  }

  /** The bridge's own refusal, if this is one; see parseRefusal. */
  get refusal() {
    return parseRefusal(this.value);
  }
}

// The refusals of the bridge itself, as opposed to errors of a command's own
// handler. The access check comes first: "Command x not allowed by ACL" must
// not be read as an unknown command.
const REFUSALS = [
  [/^Command (.*) not allowed by ACL$/s, (m) => ({ kind: 'not-allowed', command: m[1] })],
  [/^plugin (.*) not found$/s, (m) => ({ kind: 'plugin-not-found', plugin: m[1] })],
  [/^Command (.*) not found$/s, (m) => ({ kind: 'command-not-found', command: m[1] })],
  [/^invalid args `([^`]*)` for command `([^`]*)`: (.*)$/s,
    (m) => ({ kind: 'invalid-args', key: m[1], command: m[2], reason: m[3] })],
];

/**
 * Recognises the bridge's refusal texts in a rejected value or an
 * InvokeError. Returns null for anything else.
 */
export function parseRefusal(error) {
  const value = error instanceof InvokeError ? error.value : error;
  if (typeof value !== 'string') return null;
  for (const [pattern, build] of REFUSALS) {
    const match = pattern.exec(value);
    if (match !== null) return build(match);
  }
  return null;
}

/**
 * Calls a native command. `args` is as a rule an object of named
 * arguments; an ArrayBuffer, typed array or array of byte values is sent as
 * raw bytes. Rejects with InvokeError.
 */
export async function invoke(cmd, args = {}, options = undefined) {
  const bridge = requireBridge();
  try {
    return await bridge.invoke(cmd, args, options);
  } catch (value) {
    throw new InvokeError(cmd, value);
  }
}

/**
 * A stream of messages from native code, passed to a command as an
 * argument. Messages are handed to `onmessage` in the order native code sent
 * them, even when a large one, fetched separately, arrives after a later
 * small one.
 */
export class Channel {
  #id;
  #onmessage;
  #nextIndex = 0;
  #waiting = new Map();
  #endIndex = null;

  constructor(onmessage = () => {}) {
    this.#onmessage = onmessage;
    this.#id = requireBridge().registerCallback((data) => this.#receive(data));
  }

  /** The callback id under which native code addresses this channel. */
  get id() {
    return this.#id;
  }

  get onmessage() {
    return this.#onmessage;
  }

  set onmessage(handler) {
    this.#onmessage = handler;
  }

  [SERIALIZE_HOOK]() {
    return `${CHANNEL_PREFIX}${this.#id}`;
  }

  #receive(data) {
    if (data.end === true) {
      this.#endIndex = data.index;
    } else {
      this.#waiting.set(data.index, data.message);
    }
    // Hand over every message that is now next in line; a handler that
    // throws does not hold back the ones after it.
    let failure = null;
    while (this.#waiting.has(this.#nextIndex)) {
      const message = this.#waiting.get(this.#nextIndex);
      this.#waiting.delete(this.#nextIndex);
      this.#nextIndex += 1;
      try {
        this.#onmessage(message);
      } catch (error) {
        failure ??= { error };
      }
    }
    if (this.#endIndex !== null && this.#nextIndex >= this.#endIndex) {
      findBridge()?.unregisterCallback(this.#id);
    }
    if (failure !== null) throw failure.error;
  }
}

// --- Events ---------------------------------------------------------------

/**
 * Names of the events that the desktop program emits about a window to the
 * pages listening to it.
 */
export const WindowEvent = Object.freeze({
  RESIZED: 'halvora://resize',
  MOVED: 'halvora://move',
  CLOSE_REQUESTED: 'halvora://close-requested',
  DESTROYED: 'halvora://destroyed',
  FOCUS: 'halvora://focus',
  BLUR: 'halvora://blur',
  SCALE_FACTOR_CHANGED: 'halvora://scale-change',
  DRAG_ENTER: 'halvora://drag-enter',
  DRAG_OVER: 'halvora://drag-over',
  DRAG_DROP: 'halvora://drag-drop',
  DRAG_LEAVE: 'halvora://drag-leave',
  THEME_CHANGED: 'halvora://theme-changed',
});

const TARGET_KINDS = new Set(['Any', 'AnyLabel', 'App', 'Window', 'Webview', 'WebviewWindow']);
const UNLABELLED = new Set(['Any', 'App']);

// A label string addresses anything bearing that label; an object is taken
// as a target of its own kind.
function toTarget(target) {
  if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
  if (typeof target !== 'object' || target === null || !TARGET_KINDS.has(target.kind)) {
    throw new TypeError(`not an event target: ${messageOf(target)}`);
  }
  if (UNLABELLED.has(target.kind)) return { kind: target.kind };
  if (typeof target.label !== 'string') {
    throw new TypeError(`an event target of kind ${target.kind} needs a label`);
  }
  return { kind: target.kind, label: target.label };
}

/**
 * Calls `handler` with { event, payload, id } for each emit of `event` that
 * reaches this page. `options.target` says what the page listens to (any
 * emit by default; a window's own events need { kind: 'Window', label }).
 * Resolves with a function that stops listening.
 */
export async function listen(event, handler, options = {}) {
  const bridge = requireBridge();
  const target = toTarget(options.target ?? { kind: 'Any' });
  const handlerId = bridge.registerCallback(handler);
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', { event, target, handler: handlerId });
  } catch (error) {
    bridge.unregisterCallback(handlerId);
    throw error;
  }
  return () => unlisten(event, eventId);
}

/** Like listen, for the first emit only. */
export async function once(event, handler, options = {}) {
  let done = false;
  return listen(event, (envelope) => {
    // An emit that raced the unlisten below is not a second first one.
    if (done) return;
    done = true;
    unlisten(event, envelope.id).catch(() => {});
    handler(envelope);
  }, options);
}

/** Stops the listener `eventId` of `event`, on this page and natively. */
export async function unlisten(event, eventId) {
  globalThis.__HALVORA_EVENTS__?.unregisterListener(event, eventId);
  await invoke('plugin:event|unlisten', { event, eventId });
}

/** Emits `event` to every listener, in every page and natively. */
export async function emit(event, payload = null) {
  await invoke('plugin:event|emit', { event, payload });
}

/**
 * Emits `event` to the listeners that `target` selects: a label string (any
 * window or web view of that label) or { kind, label }.
 */
export async function emitTo(target, event, payload = null) {
  await invoke('plugin:event|emit_to', { target: toTarget(target), event, payload });
}

/**
 * A native object that lives in the page's resource table, addressed by
 * number. close() releases it on the native side.
 */
export class Resource {
  #rid;

  constructor(rid) {
    this.#rid = rid;
  }

  get rid() {
    return this.#rid;
  }

  async close() {
    await invoke('plugin:resources|close', { rid: this.#rid });
  }
}
