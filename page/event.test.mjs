import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadBridge } from './bridge_harness.mjs';

const LISTENERS = '__internal_unstable_listeners_object_id__';
const DELIVER = '__internal_unstable_listeners_function_id__';

// What the native "listen" command leaves in the page: the registry object,
// one object per event, one configurable property per listener id.
function mirrorListener(page, event, id, handlerId, target = { kind: 'Any' }) {
  const w = page.window;
  const hidden = (o, k, v, configurable) => Object.defineProperty(o, k, {
    value: v, configurable, enumerable: false, writable: false,
  });
  if (!Object.prototype.hasOwnProperty.call(w, LISTENERS)) hidden(w, LISTENERS, Object.create(null), false);
  if (!(event in w[LISTENERS])) hidden(w[LISTENERS], event, Object.create(null), false);
  hidden(w[LISTENERS][event], id, { target, handlerId }, true);
}

describe('event delivery', () => {
  test('each listed listener gets its own envelope, in the order of the list', () => {
    const page = loadBridge();
    const got = [];
    const first = page.bridge.registerCallback((e) => got.push(['first', e]));
    const second = page.bridge.registerCallback((e) => got.push(['second', e]));
    mirrorListener(page, 'ns:x', 4, first);
    mirrorListener(page, 'ns:x', 9, second);
    page.window[DELIVER]({ event: 'ns:x', payload: { n: 1 } }, [9, 4]);
    assert.deepEqual(JSON.parse(JSON.stringify(got)), [
      ['second', { event: 'ns:x', payload: { n: 1 }, id: 9 }],
      ['first', { event: 'ns:x', payload: { n: 1 }, id: 4 }],
    ]);
    assert.notEqual(got[0][1], got[1][1]);
  });

  test('unknown events and ids, as after a reload, are skipped without a warning', () => {
    const page = loadBridge();
    page.window[DELIVER]({ event: 'nobody', payload: null }, [1, 2]);
    const seen = [];
    mirrorListener(page, 'e', 1, page.bridge.registerCallback((e) => seen.push(e.id)));
    page.window[DELIVER]({ event: 'e', payload: null }, [7, 1, 8]);
    page.window[DELIVER]({ event: 'e', payload: null }, []);
    assert.deepEqual(seen, [1]);
    assert.deepEqual(page.warnings, []);
  });

  test('a listener that throws does not keep the event from the next one', () => {
    const page = loadBridge();
    const seen = [];
    mirrorListener(page, 'e', 1, page.bridge.registerCallback(() => { throw new Error('boom'); }));
    mirrorListener(page, 'e', 2, page.bridge.registerCallback((e) => seen.push(e.id)));
    page.window[DELIVER]({ event: 'e', payload: null }, [1, 2]);
    assert.deepEqual(seen, [2]);
    assert.equal(page.errors.length, 1);
  });

  test('unregisterListener drops the callback but keeps the record', () => {
    const page = loadBridge();
    const handler = page.bridge.registerCallback(() => {});
    mirrorListener(page, 'e', 3, handler);
    page.window.__HALVORA_EVENTS__.unregisterListener('e', 3);
    page.window.__HALVORA_EVENTS__.unregisterListener('e', 99);  // unknown: nothing happens
    page.window.__HALVORA_EVENTS__.unregisterListener('other', 3);
    assert.ok(Object.prototype.hasOwnProperty.call(page.window[LISTENERS].e, 3));
    page.bridge.runCallback(handler, null);
    assert.equal(page.warnings.length, 1);  // the callback is gone
  });

  test('the page cannot replace the delivery function', () => {
    const page = loadBridge();
    const original = page.window[DELIVER];
    assert.throws(() => { page.window[DELIVER] = () => {}; }, TypeError);
    assert.equal(page.window[DELIVER], original);
  });
});
