/*
 * Parses a MIME type string into a MediaType using one position index that moves through the
 * input. Whitespace is trimmed at both ends, the type is read up to "/", the subtype up to ";",
 * and then each parameter runs from one ";" to the next. CollectUntil advances that index, and the
 * token predicates decide which parts are kept. Parse calls Parameter so that the first of
 * duplicate names wins. ToString writes the record back, quoting and escaping values that are not
 * plain tokens.
 */
#include "base/media_type.h"

#include <fmt/format.h>

namespace halvora {
namespace {

// The code-point classes of the standard (section 3, and Fetch's HTTP
// whitespace), over isomorphically decoded bytes.
bool IsHttpWhitespace(unsigned char c) {
  return c == '\n' || c == '\r' || c == '\t' || c == ' ';
}

bool IsHttpTokenCodePoint(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
      (c >= 'A' && c <= 'Z')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Accepts tab, visible ASCII and every byte from 0x80 to 0xFF; other control bytes and DEL fail.
bool IsHttpQuotedStringTokenCodePoint(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c <= 0x7E) || c >= 0x80;
}

bool IsAllTokenCodePoints(std::string_view s) {
  for (char c : s) {
    if (!IsHttpTokenCodePoint(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsAllQuotedStringTokenCodePoints(std::string_view s) {
  for (char c : s) {
    if (!IsHttpQuotedStringTokenCodePoint(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

std::string AsciiLowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimTrailingWhitespace(std::string_view s) {
  while (!s.empty() && IsHttpWhitespace(static_cast<unsigned char>(s.back()))) {
    s.remove_suffix(1);
  }
  return s;
}

// "collect a sequence of code points" that are not `stop`.
std::string_view CollectUntil(std::string_view input, std::size_t& pos,
                              std::string_view stop) {
  // Leaves pos on the stop character or at the end, so callers can test input[pos] next.
  const std::size_t start = pos;
  while (pos < input.size() && stop.find(input[pos]) == std::string_view::npos)
    ++pos;
  return input.substr(start, pos - start);
}

// Fetch's "collect an HTTP quoted string" with extract-value true; `pos`
// is at the opening '"'.
std::string CollectHttpQuotedString(std::string_view input, std::size_t& pos) {
  // The characters "a\"b" give a"b, with pos just past the closing quote. A backslash at the very
  // end is kept as itself, and a string without a closing quote runs to the end.
  std::string value;
  ++pos;
  for (;;) {
    value += CollectUntil(input, pos, "\"\\");
    if (pos >= input.size()) break;
    const char quote_or_backslash = input[pos++];
    if (quote_or_backslash == '\\') {
      if (pos >= input.size()) {
        value += '\\';
        break;
      }
      value += input[pos++];
    } else {
      break;
    }
  }
  return value;
}

}  // namespace

Result<MediaType> MediaType::Parse(std::string_view input) {
  // 1. Remove leading and trailing HTTP whitespace.
  while (!input.empty() &&
         IsHttpWhitespace(static_cast<unsigned char>(input.front()))) {
    input.remove_prefix(1);
  }
  input = TrimTrailingWhitespace(input);

  std::size_t pos = 0;
  const std::string_view type = CollectUntil(input, pos, "/");
  if (type.empty() || !IsAllTokenCodePoints(type)) {
    return Fail(fmt::format(
        "invalid media type \"{}\": the type is empty or not a token", input));
  }
  if (pos >= input.size()) {
    return Fail(fmt::format("invalid media type \"{}\": no \"/\"", input));
  }
  ++pos;
  // Only trailing whitespace is removed here, so whitespace right after "/" fails the token check.
  const std::string_view subtype =
      TrimTrailingWhitespace(CollectUntil(input, pos, ";"));
  if (subtype.empty() || !IsAllTokenCodePoints(subtype)) {
    return Fail(fmt::format(
        "invalid media type \"{}\": the subtype is empty or not a token",
        input));
  }

  MediaType media{.type = AsciiLowercase(type),
                  .subtype = AsciiLowercase(subtype)};
  // pos is on a ";" at the top of each pass, because every collection stops at ";" or at the end.
  while (pos < input.size()) {
    ++pos;  // the ";"
    while (pos < input.size() &&
           IsHttpWhitespace(static_cast<unsigned char>(input[pos]))) {
      ++pos;
    }
    const std::string name = AsciiLowercase(CollectUntil(input, pos, ";="));
    if (pos < input.size()) {
      // A name with no "=" is dropped, and parsing goes on at that ";".
      if (input[pos] == ';') continue;
      ++pos;  // the "="
    }
    if (pos >= input.size()) break;

    std::string value;
    if (input[pos] == '"') {
      value = CollectHttpQuotedString(input, pos);
      // Any text after the closing quote, up to the next ";", is discarded.
      CollectUntil(input, pos, ";");  // whatever follows the closing quote
    } else {
      value = TrimTrailingWhitespace(CollectUntil(input, pos, ";"));
      // An empty unquoted value is skipped, while a quoted "" is kept.
      if (value.empty()) continue;
    }
    if (!name.empty() && IsAllTokenCodePoints(name) &&
        IsAllQuotedStringTokenCodePoints(value) && !media.Parameter(name)) {
      media.parameters.emplace_back(name, std::move(value));
    }
  }
  return media;
}

std::string MediaType::Essence() const { return type + "/" + subtype; }

std::optional<std::string_view> MediaType::Parameter(
    std::string_view name) const {
  for (const auto& [n, v] : parameters) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

std::string MediaType::ToString() const {
  std::string out = Essence();
  for (const auto& [name, value] : parameters) {
    out += ';';
    out += name;
    out += '=';
    // An empty value is written as "", and a value with spaces or separators is quoted, so a b
    // becomes "a b".
    if (!value.empty() && IsAllTokenCodePoints(value)) {
      out += value;
      continue;
    }
    out += '"';
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace halvora
