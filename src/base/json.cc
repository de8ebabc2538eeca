#include "base/json.h"

namespace halvora {

Result<Json> ParseJson(std::string_view text) {
  Json value = Json::parse(text, /*cb=*/nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // Parse again with a throwing parser only to obtain its message; this is
    // the error path, so the second pass costs nothing that matters.
    try {
      const Json unused = Json::parse(text);
      (void)unused;
    } catch (const Json::exception& e) {
      return Fail(e.what());
    }
    return Fail("invalid JSON");
  }
  return value;
}

std::string ToJsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace halvora
