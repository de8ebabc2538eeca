#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace halvora {

// A MIME type record of the WHATWG MIME Sniffing Standard (section 4.1),
// made by its "parse a MIME type" algorithm (section 4.4) and written by
// "serialize a MIME type" (section 4.5). Used for the Content-Type header
// of the custom-scheme transport.
//
// Strings here are byte strings in which each byte is one code point
// U+0000 to U+00FF: the isomorphic decoding that the Fetch Standard applies
// to header values before it parses them. Bytes 0x80 to 0xFF are therefore
// the code points U+0080 to U+00FF, which a parameter value may hold; the
// serialization gives them back as the same bytes.
struct MediaType {
  std::string type;     // ASCII lower case, HTTP token code points only
  std::string subtype;  // the same
  // In order of appearance; names are ASCII lower case and unique, values
  // are kept as given (after quoted-string unescaping).
  std::vector<std::pair<std::string, std::string>> parameters;

  // Fails where the standard's algorithm returns failure: an empty or
  // non-token type or subtype, or no "/". Parameters that the algorithm
  // skips (no "=", an empty or non-token name, an empty unquoted value, a
  // value with a code point that is not an HTTP quoted-string token code
  // point, a name seen before) are left out without failing.
  [[nodiscard]] static Result<MediaType> Parse(std::string_view input);

  // type + "/" + subtype, e.g. "text/html".
  [[nodiscard]] std::string Essence() const;

  // The value of parameter `name` (compared with the stored lower-case
  // names, so pass it lower case), if present.
  [[nodiscard]] std::optional<std::string_view> Parameter(
      std::string_view name) const;

  // The serialization: the essence, then ";" name "=" value for each
  // parameter, the value quoted (with "\" before each '"' and "\") when it is
  // empty or not made only of HTTP token code points.
  [[nodiscard]] std::string ToString() const;

  friend bool operator==(const MediaType&, const MediaType&) = default;
};

}  // namespace halvora
