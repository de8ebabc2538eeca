import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  CHANNEL_FETCH_COMMAND,
  INVOKE_KEY,
  fillBridge,
  header,
  jsonReply,
  loadBridge,
  loadEncodePayload,
  settle,
} from './bridge_harness.mjs';

const bytes = (body) => Array.from(body);

describe('the filled template', () => {
  test('is valid script for node --check and has no placeholder left', () => {
    const text = fillBridge();
    assert.doesNotMatch(text, /__HALVORA_[A-Z_]+__/);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'halvora-bridge-'));
    try {
      const file = path.join(dir, 'bridge.js');
      fs.writeFileSync(file, text);
      const result = spawnSync(process.execPath, ['--check', file], { encoding: 'utf8' });
      assert.equal(result.status, 0, result.stderr);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a key with quotes, backslashes and a closing script tag arrives unchanged', async () => {
    const invokeKey = 'a"b\'c</script>\\d${x}$&';
    const page = loadBridge({ invokeKey, fetch: () => Promise.reject(new TypeError('blocked')) });
    page.bridge.invoke('c');
    await settle();
    assert.equal(header(page.requests[0], 'Halvora-Invoke-Key'), invokeKey);
    assert.equal(JSON.parse(page.posted[0]).invokeKey, invokeKey);
  });
});

describe('globals', () => {
  test('__HALVORA__ is frozen, fixed in place and carries the public functions', () => {
    const { window } = loadBridge();
    const descriptor = Object.getOwnPropertyDescriptor(window, '__HALVORA__');
    assert.equal(descriptor.writable, false);
    assert.equal(descriptor.configurable, false);
    const bridge = descriptor.value;
    assert.ok(Object.isFrozen(bridge));
    assert.deepEqual(Object.keys(bridge).sort(), [
      'channelFetchCommand', 'invoke', 'os', 'registerCallback', 'runCallback',
      'unregisterCallback',
    ]);
    assert.equal(bridge.os, 'linux');
    assert.equal(bridge.channelFetchCommand, CHANNEL_FETCH_COMMAND);
    assert.throws(() => { window.__HALVORA__ = {}; });
    assert.equal(window.__HALVORA__, bridge);
  });

  test('ipc is frozen, fixed in place and forwards text to the host', () => {
    const page = loadBridge();
    const descriptor = Object.getOwnPropertyDescriptor(page.window, 'ipc');
    assert.equal(descriptor.writable, false);
    assert.equal(descriptor.configurable, false);
    assert.ok(Object.isFrozen(descriptor.value));
    page.window.ipc.postMessage('{"hello":1}');
    assert.deepEqual(page.posted, ['{"hello":1}']);
  });

  test('the invoke key is on no global and in nothing the bridge exposes', () => {
    const { window } = loadBridge();
    const seen = new Set();
    const search = (value, where) => {
      if (typeof value === 'string') {
        assert.ok(!value.includes(INVOKE_KEY), `the key is readable at ${where}`);
        return;
      }
      if ((typeof value !== 'object' && typeof value !== 'function') || value === null) return;
      if (seen.has(value)) return;
      seen.add(value);
      for (const name of Reflect.ownKeys(value)) {
        const descriptor = Object.getOwnPropertyDescriptor(value, name);
        if ('value' in descriptor) search(descriptor.value, `${where}.${String(name)}`);
      }
    };
    search(window, 'window');
  });
});

describe('callback registry', () => {
  test('ids are drawn from the random source; an id in use is drawn again', () => {
    const page = loadBridge({ randomValues: [7, 7, 0xffffffff] });
    const first = page.bridge.registerCallback(() => {});
    const second = page.bridge.registerCallback(() => {});
    assert.equal(first, 7);
    assert.equal(second, 0xffffffff);
  });

  test('a lasting entry runs every time; a one-shot entry is gone before it runs', () => {
    const page = loadBridge();
    const lasting = [];
    const lastingId = page.bridge.registerCallback((v) => lasting.push(v));
    page.bridge.runCallback(lastingId, 1);
    page.bridge.runCallback(lastingId, 2);
    assert.deepEqual(lasting, [1, 2]);

    const once = [];
    const onceId = page.bridge.registerCallback((v) => {
      once.push(v);
      // Re-entering with the same id finds nothing.
      page.bridge.runCallback(onceId, 'again');
    }, true);
    page.bridge.runCallback(onceId, 'first');
    assert.deepEqual(once, ['first']);
    assert.equal(page.warnings.length, 1);
  });

  test('an unknown or unregistered id writes the reload warning and runs nothing', () => {
    const page = loadBridge();
    let ran = false;
    const id = page.bridge.registerCallback(() => { ran = true; });
    page.bridge.unregisterCallback(id);
    page.bridge.runCallback(id, null);
    page.bridge.runCallback(12345, null);
    assert.equal(ran, false);
    assert.equal(page.warnings.length, 2);
    assert.match(String(page.warnings[0][0]), new RegExp(`${id}.*not found`));
    assert.match(String(page.warnings[1][0]), /12345.*reload.*native operation/);
  });
});

describe('invoke', () => {
  test('resolves through the callback id and leaves neither id registered', async () => {
    const page = loadBridge({ fetch: () => jsonReply({ a: 1 }) });
    assert.deepEqual(await page.bridge.invoke('set_badge', { count: 3 }), { a: 1 });
    const [request] = page.requests;
    for (const name of ['Halvora-Callback', 'Halvora-Error']) {
      page.bridge.runCallback(Number(header(request, name)), 'late');
    }
    assert.equal(page.warnings.length, 2);
  });

  test('rejects through the error id and leaves neither id registered', async () => {
    const page = loadBridge({ fetch: () => jsonReply('Command x not found', { status: 'error' }) });
    await assert.rejects(page.bridge.invoke('x'), (e) => e === 'Command x not found');
    const [request] = page.requests;
    page.bridge.runCallback(Number(header(request, 'Halvora-Callback')), 'late');
    page.bridge.runCallback(Number(header(request, 'Halvora-Error')), 'late');
    assert.equal(page.warnings.length, 2);
  });

  test('the payload defaults to an empty object; null stays null', async () => {
    const page = loadBridge();
    await page.bridge.invoke('a');
    await page.bridge.invoke('b', null);
    assert.equal(page.requests[0].body, '{}');
    assert.equal(page.requests[1].body, 'null');
  });

  test('calls wait until the transport is installed, checked every 50 ms, then go in order', async () => {
    const page = loadBridge({ host: false });
    assert.equal(page.window.ipc, undefined);
    const first = page.bridge.invoke('first');
    const second = page.bridge.invoke('second');
    assert.deepEqual(page.requests, []);
    assert.deepEqual(page.runTimers(), [50]);  // one check for the whole queue
    assert.deepEqual(page.requests, []);
    page.addHost();
    assert.deepEqual(page.runTimers(), [50]);
    assert.deepEqual(page.timers, []);  // nothing left to check
    assert.ok(page.window.ipc);
    await Promise.all([first, second]);
    assert.deepEqual(page.requests.map((r) => r.url),
        ['ipc://localhost/first', 'ipc://localhost/second']);
  });

  test('a call made once the transport exists does not overtake queued calls', async () => {
    const page = loadBridge({ host: false });
    const queued = page.bridge.invoke('queued');
    page.addHost();
    const direct = page.bridge.invoke('direct');
    await Promise.all([queued, direct]);
    assert.deepEqual(page.requests.map((r) => r.url),
        ['ipc://localhost/queued', 'ipc://localhost/direct']);
  });
});

describe('custom-scheme transport', () => {
  test('POSTs to ipc://localhost with the percent-encoded command and headers in order', async () => {
    const page = loadBridge();
    await page.bridge.invoke('plugin:notification|notify', { title: 'Hi' },
        { headers: { 'X-Second': 'b', 'X-First': 'a' } });
    const [request] = page.requests;
    assert.equal(request.url, 'ipc://localhost/plugin%3Anotification%7Cnotify');
    assert.equal(request.method, 'POST');
    assert.equal(request.body, '{"title":"Hi"}');
    assert.deepEqual(request.headers.map(([name]) => name), [
      'X-Second', 'X-First', 'Content-Type', 'Halvora-Callback', 'Halvora-Error',
      'Halvora-Invoke-Key',
    ]);
    assert.equal(header(request, 'X-Second'), 'b');
    assert.equal(header(request, 'Content-Type'), 'application/json');
    assert.match(header(request, 'Halvora-Callback'), /^\d+$/);
    assert.match(header(request, 'Halvora-Error'), /^\d+$/);
    assert.notEqual(header(request, 'Halvora-Callback'), header(request, 'Halvora-Error'));
    assert.equal(header(request, 'Halvora-Invoke-Key'), INVOKE_KEY);
  });

  test('option headers may be pairs, a Headers object or an object', async () => {
    const forms = [
      [[['X-A', '1'], ['X-B', '2']], [['X-A', '1'], ['X-B', '2']]],
      [new Headers({ 'X-A': '1' }), [['x-a', '1']]],
      [{ 'X-N': 5 }, [['X-N', '5']]],
      [undefined, []],
      [null, []],
    ];
    for (const [headers, expected] of forms) {
      const page = loadBridge();
      await page.bridge.invoke('c', {}, { headers });
      assert.deepEqual(page.requests[0].headers.slice(0, -4), expected);
    }
  });

  test('raw payloads go as bytes with the octet-stream type', async () => {
    const page = loadBridge();
    await page.bridge.invoke('upload', new Uint8Array([1, 2, 3]));
    const [request] = page.requests;
    assert.equal(header(request, 'Content-Type'), 'application/octet-stream');
    assert.deepEqual(bytes(request.body), [1, 2, 3]);
  });

  test('replies are routed by the response header and read by content type', async () => {
    const buffer = (values) => new Uint8Array(values).buffer;
    const table = [
      // [response header, content type, body, settles, value]
      ['ok', 'application/json', '{"a":[1]}', 'resolves', { a: [1] }],
      ['ok', 'application/json; charset=utf-8', '2', 'resolves', 2],
      ['ok', 'Application/JSON', '"x"', 'resolves', 'x'],
      ['ok', 'application/json, text/plain', '[true]', 'resolves', [true]],
      ['ok', 'text/plain', 'plain words', 'resolves', 'plain words'],
      ['ok', 'application/octet-stream', buffer([0, 255]), 'resolves', buffer([0, 255])],
      ['ok', 'text/html', '<p>', 'resolves', new TextEncoder().encode('<p>').buffer],
      ['ok', undefined, buffer([9]), 'resolves', buffer([9])],
      ['error', 'application/json', '"Command set_badge not allowed by ACL"', 'rejects',
        'Command set_badge not allowed by ACL'],
      ['error', 'application/json', '{"code":3}', 'rejects', { code: 3 }],
      [undefined, 'text/plain', 'failed to acquire webview reference', 'rejects',
        'failed to acquire webview reference'],
      ['OK', 'application/json', '1', 'rejects', 1],
    ];
    for (const [status, type, body, settles, value] of table) {
      const headers = {};
      if (status !== undefined) headers['Halvora-Response'] = status;
      if (type !== undefined) headers['Content-Type'] = type;
      const page = loadBridge({ fetch: () => new Response(body, { headers }) });
      const label = `${status} ${type}`;
      let outcome;
      await page.bridge.invoke('c').then(
          (v) => { outcome = ['resolves', v]; },
          (e) => { outcome = ['rejects', e]; });
      assert.equal(outcome[0], settles, label);
      assert.deepEqual(outcome[1], value, label);
      assert.deepEqual(page.posted, [], label);
    }
  });

  test('a reply that cannot be read rejects the call and is not sent again', async () => {
    const page = loadBridge({
      fetch: () => new Response('{broken', {
        headers: { 'Content-Type': 'application/json', 'Halvora-Response': 'ok' },
      }),
    });
    await assert.rejects(page.bridge.invoke('c'), (e) => e.name === 'SyntaxError');
    assert.deepEqual(page.posted, []);
    assert.equal(page.requests.length, 1);
  });

  test('a bad option header fails only its own call', async () => {
    const page = loadBridge();
    await assert.rejects(page.bridge.invoke('c', {}, { headers: { 'Bad Name': 'x' } }),
        (e) => e.name === 'TypeError');
    assert.deepEqual(page.posted, []);
    await page.bridge.invoke('d');
    assert.equal(page.requests.at(-1).url, 'ipc://localhost/d');
  });

  test('a payload that cannot be encoded rejects the call', async () => {
    const page = loadBridge();
    const cyclic = {};
    cyclic.self = cyclic;
    await assert.rejects(page.bridge.invoke('c', cyclic), (e) => e.name === 'TypeError');
    await assert.rejects(page.bridge.invoke('c', [1, 300]), (e) => e.name === 'TypeError');
    assert.deepEqual(page.requests, []);
  });
});

describe('fallback to the message transport', () => {
  const blocked = () => Promise.reject(new TypeError('Load failed'));

  test('a failed request warns, and the same call goes on the message channel', async () => {
    const page = loadBridge({ fetch: blocked });
    const call = page.bridge.invoke('plugin:updater|check', { timeout: 5 },
        { headers: { 'X-A': '1' } });
    await settle();
    assert.equal(page.warnings.length, 1);
    assert.equal(page.posted.length, 1);
    const message = JSON.parse(page.posted[0]);
    assert.deepEqual(Object.keys(message),
        ['cmd', 'callback', 'error', 'payload', 'options', 'invokeKey']);
    const request = page.requests[0];
    assert.deepEqual(message, {
      cmd: 'plugin:updater|check',
      callback: Number(header(request, 'Halvora-Callback')),
      error: Number(header(request, 'Halvora-Error')),
      payload: { timeout: 5 },
      options: { headers: { 'X-A': '1' }, customProtocolIpcBlocked: true },
      invokeKey: INVOKE_KEY,
    });
    // Native code answers by running the callback.
    page.bridge.runCallback(message.callback, 'done');
    assert.equal(await call, 'done');
  });

  test('once failed, later calls skip the custom scheme for the page\'s life', async () => {
    const page = loadBridge({ fetch: blocked });
    page.bridge.invoke('first');
    await settle();
    page.bridge.invoke('second');
    page.bridge.invoke('third', new ArrayBuffer(2));
    assert.equal(page.requests.length, 1);
    assert.equal(page.warnings.length, 1);
    assert.deepEqual(page.posted.map((text) => JSON.parse(text).cmd),
        ['first', 'second', 'third']);
    for (const text of page.posted) {
      assert.equal(JSON.parse(text).options.customProtocolIpcBlocked, true);
    }
  });

  test('binary payloads arrive as arrays of their byte values', async () => {
    const page = loadBridge({ fetch: blocked });
    const table = [
      [new Uint8Array([1, 2, 250]), [1, 2, 250]],
      [new Uint8Array([1, 2, 3]).buffer, [1, 2, 3]],
      [new Uint8Array([9, 4, 5, 9]).subarray(1, 3), [4, 5]],
      [new Uint16Array([0x0101]), [1, 1]],
      [[0, 255], [0, 255]],
    ];
    for (const [payload] of table) page.bridge.invoke('c', payload);
    await settle();
    assert.deepEqual(page.posted.map((text) => JSON.parse(text).payload),
        table.map(([, expected]) => expected));
  });

  test('a failing host message function rejects the call', async () => {
    const page = loadBridge({ fetch: blocked });
    page.hostError = new Error('host gone');
    await assert.rejects(page.bridge.invoke('first'), /host gone/);
    await assert.rejects(page.bridge.invoke('later'), /host gone/);
  });
});

describe('payload encoding', () => {
  const encodePayload = loadEncodePayload();
  const channelLike = { __halvoraSerialize: () => '__CHANNEL__:42', other: 1 };
  const json = 'application/json';
  const raw = 'application/octet-stream';

  test('picks raw bytes or JSON by the payload\'s kind', () => {
    const table = [
      // [description, payload, content type, body as JSON text or byte values]
      ['object', { a: 1, b: 'x' }, json, '{"a":1,"b":"x"}'],
      ['empty object', {}, json, '{}'],
      ['null', null, json, 'null'],
      ['string', 'hi', json, '"hi"'],
      ['number', 5, json, '5'],
      ['Map, also nested', new Map([['k', new Map([['n', 1]])]]), json, '{"k":{"n":1}}'],
      ['nested Uint8Array', { d: new Uint8Array([1, 2]) }, json, '{"d":[1,2]}'],
      ['nested ArrayBuffer', { d: new Uint8Array([3]).buffer }, json, '{"d":[3]}'],
      ['nested array', { d: [1, 'x'] }, json, '{"d":[1,"x"]}'],
      ['serialisation hook', { on: channelLike }, json, '{"on":"__CHANNEL__:42"}'],
      ['hook at the top', channelLike, json, '"__CHANNEL__:42"'],
      ['hook inside a Map', new Map([['on', channelLike]]), json, '{"on":"__CHANNEL__:42"}'],
      ['toJSON first', { when: new Date(0) }, json, '{"when":"1970-01-01T00:00:00.000Z"}'],
      ['ArrayBuffer', new Uint8Array([0, 128, 255]).buffer, raw, [0, 128, 255]],
      ['Uint8Array', new Uint8Array([5, 6]), raw, [5, 6]],
      ['part of a buffer', new Uint8Array([9, 1, 2, 9]).subarray(1, 3), raw, [1, 2]],
      ['Uint16Array', new Uint16Array([0x0202]), raw, [2, 2]],
      ['DataView', new DataView(new Uint8Array([7, 8, 9]).buffer, 1), raw, [8, 9]],
      ['array of bytes', [0, 1, 255], raw, [0, 1, 255]],
      ['empty array', [], raw, []],
    ];
    for (const [description, payload, contentType, body] of table) {
      const encoded = encodePayload(payload);
      assert.equal(encoded.contentType, contentType, description);
      if (contentType === json) {
        assert.equal(encoded.body, body, description);
      } else {
        assert.deepEqual(bytes(encoded.body), body, description);
      }
    }
  });

  test('an array with anything but byte values is refused', () => {
    for (const payload of [[256], [-1], [1.5], ['1'], [{}], [null]]) {
      assert.throws(() => encodePayload(payload), (e) => e.name === 'TypeError',
          JSON.stringify(payload));
    }
  });
});
