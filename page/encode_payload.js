// Decides how an invocation's payload travels: raw bytes for binary data,
// JSON text for everything else.
(function encodePayload(payload) {
  if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
    return { contentType: 'application/octet-stream', body: payload };
  }
  return { contentType: 'application/json', body: JSON.stringify(payload) };
})
