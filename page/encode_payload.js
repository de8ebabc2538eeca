// Decides how an invocation's payload travels. Binary data (an ArrayBuffer, a
// typed-array or DataView, or an array of byte values) goes as raw bytes;
// everything else goes as JSON text, in which a Map becomes a plain object, a
// Uint8Array or ArrayBuffer becomes an array of numbers, and an object with a
// serialisation hook (reply channels have one) becomes what the hook returns.
//
// Types are recognised by their built-in tags rather than by instanceof, so
// that values made in another frame of the same page are treated alike.
(function encodePayload(payload) {
  'use strict';
  const SERIALIZE_HOOK = '__halvoraSerialize';
  const tag = (value) => Object.prototype.toString.call(value);
  const isArrayBuffer = (value) => tag(value) === '[object ArrayBuffer]';

  function bytesOf(value) {
    if (isArrayBuffer(value)) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) {
      return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    }
    // An array stands for its byte values; anything else in it would arrive
    // as a different byte, so it is refused instead.
    value.forEach((element, i) => {
      if (!Number.isInteger(element) || element < 0 || element > 255) {
        throw new TypeError(
            `a payload array is sent as bytes, but element ${i} is not a byte: ${String(element)}`);
      }
    });
    return Uint8Array.from(value);
  }

  function replacer(key, value) {
    if (value === null || typeof value !== 'object') return value;
    if (typeof value[SERIALIZE_HOOK] === 'function') return value[SERIALIZE_HOOK]();
    if (tag(value) === '[object Map]') return Object.fromEntries(value);
    if (tag(value) === '[object Uint8Array]') return Array.from(value);
    if (isArrayBuffer(value)) return Array.from(new Uint8Array(value));
    return value;
  }

  if (isArrayBuffer(payload) || ArrayBuffer.isView(payload) || Array.isArray(payload)) {
    return { contentType: 'application/octet-stream', body: bytesOf(payload) };
  }
  return { contentType: 'application/json', body: JSON.stringify(payload, replacer) };
})
