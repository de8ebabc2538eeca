import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { loadBridge, settle } from '../page/bridge_harness.mjs';
import {
  Channel,
  InvokeError,
  NotDesktopError,
  Resource,
  invoke,
  isDesktop,
  parseRefusal,
} from './index.js';

// A stand-in for the injected bridge: records calls, hands out ids in
// order, and lets a test play native code by running callbacks.
function fakeBridge({ reply = async () => null } = {}) {
  const callbacks = new Map();
  let nextId = 1;
  const bridge = {
    os: 'linux',
    channelFetchCommand: 'plugin:__halvora-channel|fetch',
    invocations: [],
    registrations: [],
    invoke(cmd, payload, options) {
      bridge.invocations.push({ cmd, payload, options });
      return reply(cmd, payload, options);
    },
    registerCallback(callback, once) {
      const id = nextId++;
      callbacks.set(id, callback);
      bridge.registrations.push({ id, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, value) {
      callbacks.get(id)(value);
    },
    isRegistered: (id) => callbacks.has(id),
  };
  globalThis.__HALVORA__ = bridge;
  return bridge;
}

afterEach(() => {
  delete globalThis.__HALVORA__;
});

describe('outside the desktop program', () => {
  test('isDesktop is false, invoke rejects and a Channel cannot be made', async () => {
    assert.equal(isDesktop(), false);
    await assert.rejects(invoke('set_badge', { count: 1 }), NotDesktopError);
    assert.throws(() => new Channel(), NotDesktopError);
  });
});

describe('invoke', () => {
  test('isDesktop is true once the bridge is there', () => {
    fakeBridge();
    assert.equal(isDesktop(), true);
  });

  test('passes command, arguments and options and resolves with the value', async () => {
    const bridge = fakeBridge({ reply: async () => ({ ok: 1 }) });
    const options = { headers: { 'X-A': '1' } };
    assert.deepEqual(await invoke('plugin:x|y', { a: 1 }, options), { ok: 1 });
    await invoke('bare');
    assert.deepEqual(bridge.invocations, [
      { cmd: 'plugin:x|y', payload: { a: 1 }, options },
      { cmd: 'bare', payload: {}, options: undefined },
    ]);
  });

  test('a rejection becomes an InvokeError that carries the value', async () => {
    const table = [
      // [rejected value, message]
      ['Command set_badge not allowed by ACL', 'Command set_badge not allowed by ACL'],
      [{ code: 4 }, '{"code":4}'],
      [new TypeError('bad header'), 'bad header'],
      [undefined, 'undefined'],
    ];
    for (const [value, message] of table) {
      fakeBridge({ reply: async () => { throw value; } });
      await assert.rejects(invoke('set_badge', { count: 2 }), (error) => {
        assert.ok(error instanceof InvokeError);
        assert.equal(error.name, 'InvokeError');
        assert.equal(error.command, 'set_badge');
        assert.equal(error.value, value);
        assert.equal(error.message, message);
        return true;
      });
    }
  });
});

describe('refusals', () => {
  test('the bridge\'s refusal texts are recognised, other errors are not', () => {
    const table = [
      ['Command plugin:updater|check not allowed by ACL',
        { kind: 'not-allowed', command: 'plugin:updater|check' }],
      ['Command set_badge not allowed by ACL', { kind: 'not-allowed', command: 'set_badge' }],
      ['plugin nosuch not found', { kind: 'plugin-not-found', plugin: 'nosuch' }],
      ['Command nosuch not found', { kind: 'command-not-found', command: 'nosuch' }],
      ['invalid args `count` for command `set_badge`: command set_badge missing required key count',
        { kind: 'invalid-args', key: 'count', command: 'set_badge',
          reason: 'command set_badge missing required key count' }],
      ['invalid args `event` for command `listen`: Event name must include only alphanumeric ' +
        'characters, `-`, `/`, `:` and `_`.',
      { kind: 'invalid-args', key: 'event', command: 'listen',
        reason: 'Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.' }],
      ['The resource id 7 is invalid.', null],
      ['missing Origin header', null],
      ['Command x not found (really)', null],
      ['xCommand x not found', null],
      ['plugin a not found; plugin b not found either', null],
      [{ message: 'Command x not found' }, null],
      [null, null],
    ];
    for (const [value, expected] of table) {
      assert.deepEqual(parseRefusal(value), expected, String(value));
    }
  });

  test('an InvokeError exposes its refusal', async () => {
    fakeBridge({ reply: async () => { throw 'plugin nosuch not found'; } });
    const error = await invoke('plugin:nosuch|x').catch((e) => e);
    assert.deepEqual(error.refusal, { kind: 'plugin-not-found', plugin: 'nosuch' });
    assert.deepEqual(parseRefusal(error), error.refusal);
  });
});

describe('Channel', () => {
  test('takes a lasting callback id and serialises as __CHANNEL__:id', () => {
    const bridge = fakeBridge();
    bridge.registerCallback(() => {});  // takes id 1
    const channel = new Channel();
    assert.equal(channel.id, 2);
    assert.ok(!bridge.registrations[1].once);
    assert.equal(channel.__halvoraSerialize(), '__CHANNEL__:2');
  });

  test('hands messages over in index order whatever order they arrive in', () => {
    const table = [
      // [arrivals as index or 'end:n', expected deliveries after each arrival]
      [[0, 1, 2, 'end:3'], [['m0'], ['m1'], ['m2'], []]],
      [[1, 0, 2], [[], ['m0', 'm1'], ['m2']]],
      [[2, 1, 0], [[], [], ['m0', 'm1', 'm2']]],
      [[0, 2, 'end:3', 1], [['m0'], [], [], ['m1', 'm2']]],
    ];
    for (const [arrivals, expected] of table) {
      const bridge = fakeBridge();
      const seen = [];
      const channel = new Channel((m) => seen.push(m));
      const deliveries = arrivals.map((arrival) => {
        const before = seen.length;
        const data = typeof arrival === 'number'
          ? { message: `m${arrival}`, index: arrival }
          : { end: true, index: Number(arrival.slice(4)) };
        bridge.runCallback(channel.id, data);
        return seen.slice(before);
      });
      assert.deepEqual(deliveries, expected, arrivals.join(','));
    }
  });

  test('lets go of its callback id only once every message has been handed over', () => {
    const bridge = fakeBridge();
    const seen = [];
    const channel = new Channel((m) => seen.push(m));
    bridge.runCallback(channel.id, { message: 'a', index: 0 });
    bridge.runCallback(channel.id, { end: true, index: 2 });
    assert.ok(bridge.isRegistered(channel.id));
    bridge.runCallback(channel.id, { message: 'b', index: 1 });
    assert.ok(!bridge.isRegistered(channel.id));
    assert.deepEqual(seen, ['a', 'b']);

    const empty = new Channel();
    bridge.runCallback(empty.id, { end: true, index: 0 });
    assert.ok(!bridge.isRegistered(empty.id));
  });

  test('a handler can be set later, and one that throws does not hold back the rest', () => {
    const bridge = fakeBridge();
    const channel = new Channel();
    const seen = [];
    channel.onmessage = (m) => {
      seen.push(m);
      if (m === 'a') throw new Error('handler failed');
    };
    bridge.runCallback(channel.id, { message: 'b', index: 1 });
    assert.throws(() => bridge.runCallback(channel.id, { message: 'a', index: 0 }),
        /handler failed/);
    assert.deepEqual(seen, ['a', 'b']);
    bridge.runCallback(channel.id, { message: 'c', index: 2 });
    assert.deepEqual(seen, ['a', 'b', 'c']);
  });
});

describe('Resource', () => {
  test('close invokes plugin:resources|close with its rid', async () => {
    const bridge = fakeBridge();
    const resource = new Resource(17);
    assert.equal(resource.rid, 17);
    assert.equal(await resource.close(), undefined);
    assert.deepEqual(bridge.invocations,
        [{ cmd: 'plugin:resources|close', payload: { rid: 17 }, options: undefined }]);
  });

  test('a failed close rejects with InvokeError', async () => {
    fakeBridge({ reply: async () => { throw 'The resource id 17 is invalid.'; } });
    await assert.rejects(new Resource(17).close(), InvokeError);
  });
});

describe('with the injected bridge', () => {
  test('a Channel argument reaches native code as __CHANNEL__:id and receives messages', async () => {
    const page = loadBridge({ randomValues: [31337] });
    globalThis.__HALVORA__ = page.bridge;
    const seen = [];
    const channel = new Channel((m) => seen.push(m));
    assert.equal(channel.id, 31337);
    await invoke('plugin:updater|download', { onEvent: channel, rid: 3 });
    assert.equal(page.requests[0].body, '{"onEvent":"__CHANNEL__:31337","rid":3}');
    // Native code sends on the channel by running its callback.
    page.bridge.runCallback(31337, { message: { progress: 1 }, index: 0 });
    assert.deepEqual(seen, [{ progress: 1 }]);
  });

  test('a refusal from the custom scheme arrives as an InvokeError', async () => {
    const page = loadBridge({
      fetch: () => new Response('"Command set_badge not allowed by ACL"', {
        headers: { 'Content-Type': 'application/json', 'Halvora-Response': 'error' },
      }),
    });
    globalThis.__HALVORA__ = page.bridge;
    const error = await invoke('set_badge', { count: 1 }).catch((e) => e);
    await settle();
    assert.ok(error instanceof InvokeError);
    assert.deepEqual(error.refusal, { kind: 'not-allowed', command: 'set_badge' });
  });
});
