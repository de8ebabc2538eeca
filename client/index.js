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
