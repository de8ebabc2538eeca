#pragma once

// Pieces of the URL parser shared between url.cc, url_host.cc and idna.cc,
// and exposed to the tests. Not part of the public interface.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace halvora::url_internal {

// The host parser of the URL Standard; the result is the host serialized
// (IPv6 addresses in brackets, IPv4 addresses in dotted decimal).
[[nodiscard]] Result<std::string> ParseHost(std::string_view input,
                                            bool is_opaque);

// The IPv4 parser ("ends in a number" is the caller's check).
[[nodiscard]] Result<std::uint32_t> ParseIpv4(std::string_view input);
[[nodiscard]] bool EndsInANumber(std::string_view input);

// Appends `input` to `out`, percent-encoding the bytes in `set`.
void AppendPercentEncoded(std::string& out, std::string_view input,
                          PercentEncodeSet set);
// True when the byte `c` is in `set` (every byte 0x80 and above is).
[[nodiscard]] bool InEncodeSet(unsigned char c, PercentEncodeSet set);

// RFC 3492. Decode reads the part after "xn--"; both fail on overflow.
[[nodiscard]] bool PunycodeDecode(std::u32string_view in, std::u32string& out);
[[nodiscard]] bool PunycodeEncode(std::u32string_view in, std::string& out);

}  // namespace halvora::url_internal
