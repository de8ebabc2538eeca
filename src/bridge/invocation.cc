#include "bridge/invocation.h"

#include <strings.h>

namespace halvora::bridge {

const std::string* Invocation::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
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
  Deliver deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(std::move(reply));
}

}  // namespace halvora::bridge
