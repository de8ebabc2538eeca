/*
 * Reads typed command arguments out of an invocation's JSON map body. Each public reader except
 * ArgOptionalJson goes through Required, which calls Lookup. So every reader rejects a bytes body
 * or a non-map body before it looks at its key. ArgOptionalJson calls Lookup directly and so
 * accepts an absent key. Every failure is worded by ArgError, and messages use DescribeJsonValue
 * for the offending value and kInt64Name or kUint32Name for the expected type.
 */
#include "bridge/args.h"

#include <fmt/format.h>

#include <limits>

namespace halvora::bridge {
namespace {

// Type names as they appear after "expected" in value and type errors.
constexpr std::string_view kInt64Name = "i64";
constexpr std::string_view kUint32Name = "u32";

// Forwards unchanged to ArgError; every error raised in this file passes through here.
Error Wrap(std::string_view command, std::string_view key, std::string_view reason) {
  return ArgError(command, key, reason);
}

// The value under `key`, nothing when absent; an error for a bytes body.
Result<const Json*> Lookup(const Invocation& invocation, std::string_view command,
                           std::string_view key) {
  // The bytes case is rejected first, since std::get<Json> below needs the Json alternative of the
  // body.
  if (invocation.is_raw()) {
    return Fail(Wrap(command, key,
                     fmt::format("command {} expected a value for key {} but the IPC "
                                 "call used a bytes payload",
                                 command, key)));
  }
  const Json& body = std::get<Json>(invocation.body);
  if (!body.is_object()) {
    return Fail(Wrap(command, key,
                     fmt::format("invalid type: {}, expected a map", DescribeJsonValue(body))));
  }
  auto it = body.find(std::string(key));
  // Absence is a success holding nullptr, so callers can tell missing from malformed: Required
  // turns it into an error, ArgOptionalJson into an empty optional.
  if (it == body.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

Result<const Json*> Required(const Invocation& invocation, std::string_view command,
                             std::string_view key) {
  auto value = Lookup(invocation, command, key);
  if (!value) return Fail(value.error());
  if (*value == nullptr) {
    return Fail(Wrap(command, key,
                     fmt::format("command {} missing required key {}", command, key)));
  }
  return *value;
}

}  // namespace

Error ArgError(std::string_view command, std::string_view key, std::string_view reason) {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

// Strings and floats are printed as JSON text, so a string keeps its quotes: "x" is described as
// string "x".
std::string DescribeJsonValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string:
      return fmt::format("string {}", ToJsonText(value));
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", ToJsonText(value));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Result<std::int64_t> ArgInt64(const Invocation& invocation, std::string_view command,
                              std::string_view key) {
  auto value = Required(invocation, command, key);
  if (!value) return Fail(value.error());
  const Json& v = **value;
  // Signed-stored integers are returned as they are; unsigned-stored ones go on to the range check
  // below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // 9223372036854775807 is returned, while 9223372036854775808 fails as an invalid value rather
    // than an invalid type.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    return Fail(Wrap(command, key, fmt::format("invalid value: {}, expected {}",
                                               DescribeJsonValue(v), kInt64Name)));
  }
  // Floats, strings and every other type end here: 5.0 gives "invalid type: floating point `5.0`,
  // expected i64".
  return Fail(Wrap(command, key, fmt::format("invalid type: {}, expected {}",
                                             DescribeJsonValue(v), kInt64Name)));
}

Result<std::uint32_t> ArgUint32(const Invocation& invocation, std::string_view command,
                                std::string_view key) {
  auto value = Required(invocation, command, key);
  if (!value) return Fail(value.error());
  const Json& v = **value;
  // Accepts 0 through 4294967295. -1 and 4294967296 are integers out of range and get "invalid
  // value", while 1.5 or "7" get "invalid type".
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
      v.get<std::uint64_t>() <= 0xFFFFFFFFu) {
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  const bool integer = v.is_number_integer();
  return Fail(Wrap(command, key, fmt::format("invalid {}: {}, expected {}",
                                             integer ? "value" : "type",
                                             DescribeJsonValue(v), kUint32Name)));
}

Result<std::string> ArgString(const Invocation& invocation, std::string_view command,
                              std::string_view key) {
  auto value = Required(invocation, command, key);
  if (!value) return Fail(value.error());
  if (!(*value)->is_string()) {
    return Fail(Wrap(command, key, fmt::format("invalid type: {}, expected a string",
                                               DescribeJsonValue(**value))));
  }
  return (*value)->get<std::string>();
}

Result<Json> ArgJson(const Invocation& invocation, std::string_view command,
                     std::string_view key) {
  auto value = Required(invocation, command, key);
  if (!value) return Fail(value.error());
  // The value is copied out, so the result does not depend on the invocation staying alive.
  return **value;
}

Result<std::optional<Json>> ArgOptionalJson(const Invocation& invocation,
                                            std::string_view command,
                                            std::string_view key) {
  auto value = Lookup(invocation, command, key);
  if (!value) return Fail(value.error());
  // An explicit null counts the same as an absent key, but a bytes or non-map body still fails.
  if (*value == nullptr || (*value)->is_null()) return std::optional<Json>();
  return std::optional<Json>(**value);
}

}  // namespace halvora::bridge
