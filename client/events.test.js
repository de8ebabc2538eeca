import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { emit, emitTo, listen, once, unlisten, WindowEvent } from './index.js';

// A bridge that answers "listen" with ids 10, 11, ... and records the rest.
function fakeBridge() {
  const callbacks = new Map();
  let nextCallback = 1;
  let nextListener = 10;
  const bridge = {
    invocations: [],
    unregistered: [],
    invoke(cmd, payload) {
      bridge.invocations.push({ cmd, payload });
      return Promise.resolve(cmd === 'plugin:event|listen' ? nextListener++ : null);
    },
    registerCallback(callback) {
      callbacks.set(nextCallback, callback);
      return nextCallback++;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, value) {
      callbacks.get(id)(value);
    },
  };
  globalThis.__HALVORA__ = bridge;
  globalThis.__HALVORA_EVENTS__ = { unregisterListener: (e, id) => bridge.unregistered.push([e, id]) };
  return bridge;
}

afterEach(() => {
  delete globalThis.__HALVORA__;
  delete globalThis.__HALVORA_EVENTS__;
});

describe('events', () => {
  test('listen registers a lasting handler and its unlisten undoes both halves', async () => {
    const bridge = fakeBridge();
    const seen = [];
    const stop = await listen(WindowEvent.RESIZED, (e) => seen.push(e.payload),
                              { target: { kind: 'Window', label: 'main', extra: 1 } });
    assert.deepEqual(bridge.invocations[0], {
      cmd: 'plugin:event|listen',
      payload: { event: 'halvora://resize', target: { kind: 'Window', label: 'main' }, handler: 1 },
    });
    bridge.runCallback(1, { payload: 'a' });
    bridge.runCallback(1, { payload: 'b' });
    assert.deepEqual(seen, ['a', 'b']);
    await stop();
    assert.deepEqual(bridge.unregistered, [['halvora://resize', 10]]);
    assert.deepEqual(bridge.invocations[1],
                     { cmd: 'plugin:event|unlisten', payload: { event: 'halvora://resize', eventId: 10 } });
  });

  test('once hands over the first emit only and unlistens by the envelope id', async () => {
    const bridge = fakeBridge();
    const seen = [];
    await once('e', (e) => seen.push(e.payload));
    bridge.runCallback(1, { event: 'e', payload: 1, id: 10 });
    bridge.runCallback(1, { event: 'e', payload: 2, id: 10 });
    assert.deepEqual(seen, [1]);
    assert.deepEqual(bridge.unregistered, [['e', 10]]);
    await unlisten('x', 3);
    assert.deepEqual(bridge.invocations.at(-1), { cmd: 'plugin:event|unlisten', payload: { event: 'x', eventId: 3 } });
  });

  test('emit and emitTo send typed targets; a bad target is refused before sending', async () => {
    const bridge = fakeBridge();
    await emit('e');
    await emitTo('main', 'e', { a: 1 });
    await emitTo({ kind: 'App', label: 'ignored' }, 'e', 2);
    assert.deepEqual(bridge.invocations.map((i) => i.payload), [
      { event: 'e', payload: null },
      { target: { kind: 'AnyLabel', label: 'main' }, event: 'e', payload: { a: 1 } },
      { target: { kind: 'App' }, event: 'e', payload: 2 },
    ]);
    await assert.rejects(emitTo({ kind: 'Window' }, 'e'), TypeError);
    await assert.rejects(emitTo({ kind: 'Nope', label: 'x' }, 'e'), TypeError);
    await assert.rejects(listen('e', () => {}, { target: 5 }), TypeError);
    assert.equal(bridge.invocations.length, 3);
  });
});
