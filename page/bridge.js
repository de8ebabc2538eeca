// The page side of the command bridge, injected into top-level frames before
// the page's own scripts. Start-up fills in the four placeholders below; this
// first version only publishes the per-run values the full bridge builds on.
(function () {
  'use strict';
  const encodePayload = __HALVORA_ENCODE_PAYLOAD__;
  const bridge = Object.freeze({
    os: __HALVORA_OS_NAME__,
    channelFetchCommand: __HALVORA_CHANNEL_FETCH_COMMAND__,
    encodePayload,
  });
  // The invoke key stays inside this closure: pages never read it directly.
  const invokeKey = __HALVORA_INVOKE_KEY__;
  void invokeKey;
  Object.defineProperty(window, '__halvoraBridge', {
    value: bridge,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
