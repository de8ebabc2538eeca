#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace halvora {

// Objects keep their keys in insertion order: JSON sent to pages and written
// to files keeps the order in which the program built it.
using Json = nlohmann::ordered_json;

// Parses one JSON text without throwing. The error message says where the
// text went wrong.
[[nodiscard]] Result<Json> ParseJson(std::string_view text);

// Serialises compactly. Invalid UTF-8 in strings is replaced by U+FFFD
// instead of failing, so that any value can be written.
[[nodiscard]] std::string ToJsonText(const Json& value);

}  // namespace halvora
