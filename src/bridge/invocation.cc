/*
 * Builds the three kinds of reply, and makes sure a ReplySink delivers at most one of them.
 */
#include "bridge/invocation.h"

namespace halvora::bridge {

const std::string* Invocation::Header(std::string_view name) const {
  return shell::FindHeader(headers, name);
}

InvocationReply InvocationReply::Ok(const Json& value) {
  InvocationReply r;
  r.kind = Kind::kJson;
  r.json = ToJsonText(value);
  return r;
}

InvocationReply InvocationReply::Raw(std::vector<std::uint8_t> bytes) {
  InvocationReply r;
  r.kind = Kind::kRaw;
  r.bytes = std::move(bytes);
  return r;
}

InvocationReply InvocationReply::Err(Json error) {
  InvocationReply r;
  r.kind = Kind::kError;
  r.error = std::move(error);
  return r;
}

void ReplySink::Reply(InvocationReply reply) {
  if (!deliver_) return;
  // The callback is moved out and cleared before it is called, so a second or reentrant Reply
  // finds the sink spent and sends nothing.
  Deliver deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(std::move(reply));
}

}  // namespace halvora::bridge
