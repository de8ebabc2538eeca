// Runs the bridge script the way a page gets it: the template filled in by
// plain text substitution, as start-up does, evaluated in a fresh global
// object with fakes for what the web view provides.
import fs from 'node:fs';
import vm from 'node:vm';

const here = new URL('.', import.meta.url);
const read = (name) => fs.readFileSync(new URL(name, here), 'utf8');

export const CHANNEL_FETCH_COMMAND = 'plugin:__halvora-channel|fetch';
export const INVOKE_KEY = 'rQ.7s}3F(*Lm!vK0z@8w';

// Same substitution as start-up: the payload encoder as script text, the
// other values as JSON string literals, every occurrence.
export function fillBridge({
  osName = 'linux',
  channelFetchCommand = CHANNEL_FETCH_COMMAND,
  invokeKey = INVOKE_KEY,
} = {}) {
  const values = [
    ['__HALVORA_ENCODE_PAYLOAD__', read('encode_payload.js')],
    ['__HALVORA_OS_NAME__', JSON.stringify(osName)],
    ['__HALVORA_CHANNEL_FETCH_COMMAND__', JSON.stringify(channelFetchCommand)],
    ['__HALVORA_INVOKE_KEY__', JSON.stringify(invokeKey)],
  ];
  let text = read('bridge.js');
  for (const [placeholder, value] of values) text = text.replaceAll(placeholder, () => value);
  return text;
}

// The payload encoder on its own, as the function the bridge gets.
export function loadEncodePayload() {
  return vm.runInNewContext(read('encode_payload.js'));
}

export function jsonReply(value, { status = 'ok' } = {}) {
  return new Response(JSON.stringify(value), {
    headers: { 'Content-Type': 'application/json', 'Halvora-Response': status },
  });
}

// A page with the bridge loaded. `host` false leaves out the web view's
// message handler, which can be added later with addHost(). `fetch` answers
// each request; by default every call succeeds with null.
export function loadBridge({
  host = true,
  fetch = () => jsonReply(null),
  randomValues = [],
  invokeKey = INVOKE_KEY,
} = {}) {
  const page = {
    requests: [],  // { url, method, headers: [[name, value]], body }
    posted: [],  // texts given to the host's message function
    hostError: null,  // when set, the host's message function throws it
    warnings: [],  // arguments of each console.warn
    errors: [],
    timers: [],  // { fn, ms }
    randomValues: [...randomValues],  // handed out first, then a counter
  };
  let counter = 1000;
  const sandbox = {
    console: {
      warn: (...args) => page.warnings.push(args),
      error: (...args) => page.errors.push(args),
      log: () => {},
    },
    crypto: {
      getRandomValues(array) {
        for (let i = 0; i < array.length; i++) {
          array[i] = page.randomValues.length > 0 ? page.randomValues.shift() : counter++;
        }
        return array;
      },
    },
    fetch: async (url, init) => {
      // The headers are copied into arrays of this realm, so that tests can
      // compare them with deepEqual.
      const headers = Array.from(init.headers, ([name, value]) => [name, value]);
      page.requests.push({ url, method: init.method, headers, body: init.body });
      return fetch(url, init);
    },
    Headers,
    setTimeout: (fn, ms) => page.timers.push({ fn, ms }),
  };
  const context = vm.createContext(sandbox);
  vm.runInContext('globalThis.window = globalThis;', context);
  page.window = context;
  page.addHost = () => {
    context.webkit = {
      messageHandlers: {
        halvora: {
          postMessage(text) {
            if (page.hostError !== null) throw page.hostError;
            page.posted.push(text);
          },
        },
      },
    };
  };
  if (host) page.addHost();
  vm.runInContext(fillBridge({ invokeKey }), context, { filename: 'bridge.js' });
  // The event script comes next in every page, as start-up injects it.
  vm.runInContext(read('event.js'), context, { filename: 'event.js' });
  page.bridge = context.__HALVORA__;
  // Runs the timers that are due now, as the event loop would after their
  // delay; returns the delays they were set with.
  page.runTimers = () => {
    const due = page.timers.splice(0);
    for (const timer of due) timer.fn();
    return due.map((timer) => timer.ms);
  };
  return page;
}

// Lets pending promise reactions and reads of reply bodies run: reading a
// Response body takes a few turns of the event loop.
export async function settle() {
  for (let turn = 0; turn < 5; turn++) await new Promise((resolve) => setImmediate(resolve));
}

export function header(request, name) {
  const pair = request.headers.find(([n]) => n.toLowerCase() === name.toLowerCase());
  return pair === undefined ? undefined : pair[1];
}
