// The page side of events, injected after the bridge script.
//
// Native code keeps the listener records; the page keeps a mirror of them
// in window.__internal_unstable_listeners_object_id__, one object per event
// name holding { target, handlerId } under each listener id, which the
// "listen" command writes. An emit calls the delivery function below with
// the event and the ids of the listeners it selected.
(function () {
  'use strict';

  const LISTENERS = '__internal_unstable_listeners_object_id__';
  const DELIVER = '__internal_unstable_listeners_function_id__';
  const bridge = window.__HALVORA__;
  if (bridge === undefined) return;  // a frame without the bridge
  const hasOwn = Object.prototype.hasOwnProperty;

  // The listeners of one event, or undefined. After a reload the registry
  // is gone while native code still knows the old ids: nothing is found and
  // nothing runs.
  function eventListeners(event) {
    if (!hasOwn.call(window, LISTENERS)) return undefined;
    const all = window[LISTENERS];
    return hasOwn.call(all, event) ? all[event] : undefined;
  }

  function deliver(envelope, ids) {
    const listeners = eventListeners(envelope.event);
    if (listeners === undefined) return;
    for (const id of ids) {
      if (!hasOwn.call(listeners, id)) continue;
      // Each listener gets its own envelope: one that keeps it (or awaits)
      // must not see the next listener's id.
      try {
        bridge.runCallback(listeners[id].handlerId,
                           { event: envelope.event, payload: envelope.payload, id });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // The page's half of unsubscribing: the callback goes, the record stays
  // (native code drops its own with the "unlisten" command).
  function unregisterListener(event, id) {
    const listeners = eventListeners(event);
    if (listeners === undefined || !hasOwn.call(listeners, id)) return;
    bridge.unregisterCallback(listeners[id].handlerId);
  }

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, DELIVER, Object.assign({ value: deliver }, fixed));
  Object.defineProperty(window, '__HALVORA_EVENTS__',
                        Object.assign({ value: Object.freeze({ unregisterListener }) }, fixed));
})();
