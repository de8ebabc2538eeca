// The page side of the command bridge, injected into top-level frames at
// document start, before the page's own scripts. Start-up fills in the four
// placeholders below.
//
// Pages reach it through one frozen global, __HALVORA__, which the client
// library wraps. Native code answers invocations by evaluating
// __HALVORA__.runCallback(id, value) in the page.
(function () {
  'use strict';

  const encodePayload = __HALVORA_ENCODE_PAYLOAD__;
  const osName = __HALVORA_OS_NAME__;
  const channelFetchCommand = __HALVORA_CHANNEL_FETCH_COMMAND__;
  // Every invocation must present the per-run key. It lives only in this
  // closure, so frames without this script (it is not injected into
  // subframes) cannot make calls that native code accepts.
  const invokeKey = __HALVORA_INVOKE_KEY__;

  const CUSTOM_SCHEME_URL = 'ipc://localhost/';
  const HEADER_CALLBACK = 'Halvora-Callback';
  const HEADER_ERROR = 'Halvora-Error';
  const HEADER_INVOKE_KEY = 'Halvora-Invoke-Key';
  const HEADER_RESPONSE = 'Halvora-Response';
  const QUEUE_RECHECK_MS = 50;

  // The two ways out that carry the invoke key are taken now, before any
  // page script runs, so that a page which wraps fetch or replaces
  // window.webkit cannot read the key off a request.
  const hostFetch = window.fetch.bind(window);
  const HostHeaders = window.Headers;
  const getRandomValues = crypto.getRandomValues.bind(crypto);

  // --- Callback registry ------------------------------------------------

  const callbacks = new Map();

  function freshId() {
    const word = new Uint32Array(1);
    do {
      getRandomValues(word);
    } while (callbacks.has(word[0]));
    return word[0];
  }

  function registerCallback(callback, once = false) {
    if (typeof callback !== 'function') {
      throw new TypeError('registerCallback expects a function');
    }
    const id = freshId();
    callbacks.set(id, { callback, once: Boolean(once) });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, value) {
    const entry = callbacks.get(id);
    if (entry === undefined) {
      console.warn(
          `[Halvora] Callback id ${id} was not found. This can happen when the ` +
          'page reloads while a native operation is still running.');
      return;
    }
    // A one-shot entry goes first, so that the callback cannot run twice
    // even if it re-enters the registry.
    if (entry.once) callbacks.delete(id);
    entry.callback(value);
  }

  // --- Transports -------------------------------------------------------

  let postToHost = null;  // the host's message function, once it exists
  let customSchemeFailed = false;  // for the rest of this page's life

  // Option headers as [name, value] pairs in the caller's order. Accepts a
  // plain object, an array of pairs, or anything with forEach(value, name)
  // such as Headers.
  function headerPairs(headers) {
    if (headers === undefined || headers === null) return [];
    if (Array.isArray(headers)) {
      return headers.map(([name, value]) => [String(name), String(value)]);
    }
    if (typeof headers.forEach === 'function') {
      const pairs = [];
      headers.forEach((value, name) => pairs.push([String(name), String(value)]));
      return pairs;
    }
    return Object.entries(headers).map(([name, value]) => [name, String(value)]);
  }

  function contentTypeEssence(response) {
    const header = response.headers.get('Content-Type') || '';
    return header.split(',')[0].split(';')[0].trim().toLowerCase();
  }

  function readReplyValue(response) {
    switch (contentTypeEssence(response)) {
      case 'application/json': return response.json();
      case 'text/plain': return response.text();
      default: return response.arrayBuffer();
    }
  }

  function sendOnCustomScheme(call, encoded) {
    const headers = [
      ...headerPairs(call.options.headers),
      ['Content-Type', encoded.contentType],
      [HEADER_CALLBACK, String(call.callbackId)],
      [HEADER_ERROR, String(call.errorId)],
      [HEADER_INVOKE_KEY, invokeKey],
    ];
    // fetch rejects a bad header name or value the same way as a blocked
    // scheme; checked here, it fails only this call instead of switching
    // the page to the message channel.
    new HostHeaders(headers);
    hostFetch(CUSTOM_SCHEME_URL + encodeURIComponent(call.cmd), {
      method: 'POST',
      body: encoded.body,
      headers,
    }).then(
        (response) => {
          const id = response.headers.get(HEADER_RESPONSE) === 'ok' ? call.callbackId
                                                                   : call.errorId;
          // A reply that arrived but cannot be read is that invocation's
          // error; sending it again could run the command twice.
          readReplyValue(response).then(
              (value) => runCallback(id, value),
              (error) => runCallback(call.errorId, error));
        },
        (error) => {
          console.warn(
              '[Halvora] The ipc custom scheme failed; this page now uses ' +
              'the message channel for every call.', error);
          customSchemeFailed = true;
          try {
            sendOnMessageChannel(call, encoded);
          } catch (postError) {
            runCallback(call.errorId, postError);
          }
        });
  }

  function sendOnMessageChannel(call, encoded) {
    const options = Object.assign({}, call.options, {
      headers: Object.fromEntries(headerPairs(call.options.headers)),
      customProtocolIpcBlocked: customSchemeFailed,
    });
    const message = {
      cmd: call.cmd,
      callback: call.callbackId,
      error: call.errorId,
      // Bytes travel as their values, the same bytes the custom scheme
      // would have sent.
      payload: encoded.contentType === 'application/json' ? call.payload : encoded.body,
      options,
      invokeKey,
    };
    postToHost(encodePayload(message).body);
  }

  function transport(call) {
    let encoded;
    try {
      encoded = encodePayload(call.payload);
      if (customSchemeFailed) {
        sendOnMessageChannel(call, encoded);
      } else {
        sendOnCustomScheme(call, encoded);
      }
    } catch (error) {
      runCallback(call.errorId, error);
    }
  }

  // The transport is installed once the web view's message handler is
  // there; in this web view that is already so at document start.
  let transportInstalled = false;

  function installTransport() {
    const handler = window.webkit && window.webkit.messageHandlers &&
        window.webkit.messageHandlers.halvora;
    if (!handler) return false;
    postToHost = handler.postMessage.bind(handler);
    const ipc = Object.freeze({
      postMessage(text) {
        postToHost(text);
      },
    });
    Object.defineProperty(window, 'ipc', {
      value: ipc,
      writable: false,
      configurable: false,
      enumerable: false,
    });
    transportInstalled = true;
    return true;
  }

  // --- invoke and its queue ---------------------------------------------

  const queue = [];
  let queueCheckScheduled = false;

  function flushQueue() {
    while (queue.length > 0) transport(queue.shift());
  }

  function checkQueue() {
    queueCheckScheduled = false;
    if (transportInstalled || installTransport()) {
      flushQueue();
    } else {
      scheduleQueueCheck();
    }
  }

  function scheduleQueueCheck() {
    if (queueCheckScheduled) return;
    queueCheckScheduled = true;
    setTimeout(checkQueue, QUEUE_RECHECK_MS);
  }

  function send(call) {
    if (transportInstalled || installTransport()) {
      // Calls queued earlier go first.
      flushQueue();
      transport(call);
    } else {
      queue.push(call);
      scheduleQueueCheck();
    }
  }

  function invoke(cmd, payload = {}, options = {}) {
    return new Promise((resolve, reject) => {
      const callbackId = registerCallback((value) => {
        unregisterCallback(errorId);
        resolve(value);
      }, true);
      const errorId = registerCallback((error) => {
        unregisterCallback(callbackId);
        reject(error);
      }, true);
      send({
        cmd: String(cmd),
        callbackId,
        errorId,
        payload,
        options: options === null || options === undefined ? {} : options,
      });
    });
  }

  installTransport();

  Object.defineProperty(window, '__HALVORA__', {
    value: Object.freeze({
      os: osName,
      channelFetchCommand,
      invoke,
      registerCallback,
      unregisterCallback,
      runCallback,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
