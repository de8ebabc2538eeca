// The host parser of the URL Standard (domains, IPv4 with its number forms,
// IPv6, opaque hosts), the host serializers and the percent-encode sets.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/url.h"
#include "base/url_internal.h"
#include "base/utf.h"

namespace halvora {
namespace {

// Maps a set to its own bit. The eight enumerators take bits 0 to 7, so one byte per table entry
// holds every set's membership.
constexpr std::uint8_t Bit(PercentEncodeSet s) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s));
}

// One byte per input byte; bit i set when the byte is in set i.
constexpr std::array<std::uint8_t, 256> MakeEncodeTable() {
  // Starts all-zero: a byte is in no set until a line below adds it.
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, std::uint8_t bits) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= bits;
  };
  using S = PercentEncodeSet;
  // Every bit set: a byte with this value is encoded by every set.
  const std::uint8_t all = 0xFF;
  const std::uint8_t fragment = Bit(S::kFragment);
  // The sets nest: query ⊂ path ⊂ userinfo ⊂ component ⊂ form, with special-query as query plus
  // one byte. Adding a byte to a set also marks every larger set. The fragment set stands apart
  // from this chain.
  const std::uint8_t query = Bit(S::kQuery) | Bit(S::kSpecialQuery) |
                             Bit(S::kPath) | Bit(S::kUserinfo) |
                             Bit(S::kComponent) |
                             Bit(S::kApplicationXWwwFormUrlencoded);
  const std::uint8_t path = Bit(S::kPath) | Bit(S::kUserinfo) |
                            Bit(S::kComponent) |
                            Bit(S::kApplicationXWwwFormUrlencoded);
  const std::uint8_t userinfo = Bit(S::kUserinfo) | Bit(S::kComponent) |
                                Bit(S::kApplicationXWwwFormUrlencoded);
  const std::uint8_t component =
      Bit(S::kComponent) | Bit(S::kApplicationXWwwFormUrlencoded);
  const std::uint8_t form = Bit(S::kApplicationXWwwFormUrlencoded);
  // C0 controls, and bytes 0x7F to 0xFF, belong to every set. So each byte of a multi-byte UTF-8
  // sequence is always escaped.
  for (int c = 0; c < 0x20; ++c) t[c] = all;
  for (int c = 0x7F; c < 0x100; ++c) t[c] = all;
  // The fragment set is the C0 control set and these.
  add(" \"<>`", fragment);
  // The query set is the C0 control set and these; the supersets follow.
  add(" \"#<>", query);
  // Only the special-query set adds the apostrophe; it gets the query set's bytes through `query`
  // above.
  add("'", Bit(S::kSpecialQuery));
  add("?^`{}", path);
  add("/:;=@[\\]^|", userinfo);
  add("$%&+,", component);
  add("!'()~", form);
  return t;
}

// Built at compile time, so lookups in InEncodeSet and AppendPercentEncoded are one index and one
// mask.
constexpr std::array<std::uint8_t, 256> kEncodeTable = MakeEncodeTable();

// Upper-case digits for the "%XX" escapes written by AppendPercentEncoded.
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Returns 0 to 15 for a hex digit of either case and -1 otherwise; callers test for a negative
// result to reject a character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsForbiddenHostCodePoint(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A domain forbids everything a host does plus C0 controls, '%' and DEL. So a '%' that survives
// percent-decoding and domain to ASCII rejects the host.
bool IsForbiddenDomainCodePoint(unsigned char c) {
  return IsForbiddenHostCodePoint(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ----------------------------------------------------------------- IPv4 ---

constexpr std::uint64_t kTooBig = std::uint64_t{1} << 40;

// The IPv4 number parser. Values beyond 2^32 saturate at kTooBig, which
// every caller rejects as the standard's arbitrary-precision value would be.
bool ParseIpv4Number(std::string_view in, std::uint64_t& out) {
  // An empty part is not a number, so "1..2" and a bare "" fail.
  if (in.empty()) return false;
  int radix = 10;
  // "0x" or "0X" selects hex; "0x" alone leaves an empty rest, which the loop skips, so it parses
  // as 0.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : in) {
    int d = -1;
    if (radix == 16) {
      d = HexValue(c);
    } else if (c >= '0' && c < '0' + radix) {
      d = c - '0';
    }
    if (d < 0) return false;
    // Growth stops once kTooBig is reached. (2^40 − 1) · 16 + 15 stays far below 2^64, so the
    // multiplication cannot wrap however many digits follow.
    if (value < kTooBig)
      value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    if (value > kTooBig) value = kTooBig;
  }
  out = value;
  return true;
}

std::string SerializeIpv4(std::uint32_t a) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (i * 8)) & 0xFF);
    if (i > 0) out.push_back('.');
  }
  return out;
}

// ----------------------------------------------------------------- IPv6 ---

Result<std::array<std::uint16_t, 8>> ParseIpv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  // Reads one byte past the end as -1, so the lookaheads at p + 1 and after the last piece never
  // index outside `in`.
  auto at = [&](std::size_t i) -> int {
    return i < n ? static_cast<unsigned char>(in[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return Fail(
          "IPv6-invalid-compression: the address starts with a single ':'");
    // A leading "::" counts as one empty piece, and compression starts after it.
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8)
      return Fail(
          "IPv6-too-many-pieces: the address has more than eight pieces");
    if (at(p) == ':') {
      if (compress != -1)
        return Fail(
            "IPv6-multiple-compression: the address has more than one '::'");
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits per piece. A fifth digit is left unread and rejected below as not
    // being a hex digit.
    while (length < 4 && at(p) != -1 &&
           HexValue(static_cast<char>(at(p))) >= 0) {
      value = value * 16 +
              static_cast<unsigned>(HexValue(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0)
        return Fail("IPv4-in-IPv6-invalid-code-point: an empty IPv4 part");
      // The digits just read were the first IPv4 number, so parsing steps back to reread them in
      // decimal.
      p -= static_cast<std::size_t>(length);
      // The IPv4 address needs two pieces, so it must start at piece 6 or earlier.
      if (piece_index > 6)
        return Fail(
            "IPv4-in-IPv6-too-many-pieces: no room for the IPv4 address");
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return Fail(
                "IPv4-in-IPv6-invalid-code-point: a bad character in the IPv4 "
                "part");
          }
        }
        if (at(p) < '0' || at(p) > '9') {
          return Fail(
              "IPv4-in-IPv6-invalid-code-point: a bad character in the IPv4 "
              "part");
        }
        while (at(p) >= '0' && at(p) <= '9') {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return Fail(
                "IPv4-in-IPv6-invalid-code-point: a leading zero in the IPv4 "
                "part");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255)
            return Fail(
                "IPv4-in-IPv6-out-of-range-part: an IPv4 part above 255");
          ++p;
        }
        address[static_cast<std::size_t>(piece_index)] =
            static_cast<std::uint16_t>(
                address[static_cast<std::size_t>(piece_index)] * 0x100 +
                ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4)
        return Fail(
            "IPv4-in-IPv6-too-few-parts: the IPv4 part has fewer than four "
            "numbers");
      // An embedded IPv4 address must end the input; the loop above consumed everything up to the
      // end.
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1)
        return Fail(
            "IPv6-invalid-code-point: the address ends with a single ':'");
    } else if (at(p) != -1) {
      return Fail(
          "IPv6-invalid-code-point: a character that is not a hex digit");
    }
    address[static_cast<std::size_t>(piece_index)] =
        static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces read after "::" to the end of the address. For "1::2", piece_index is 2 and
  // compress is 1. One swap exchanges pieces 7 and 1, giving 1:0:0:0:0:0:0:2.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return Fail("IPv6-too-few-pieces: the address has fewer than eight pieces");
  }
  return address;
}

std::string SerializeIpv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  // Starts at 1, so a single zero piece is never compressed. The strict '>' keeps the first of two
  // equally long runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    // For [1,0,0,2,0,0,0,3] the run at index 4, of length 3, beats the one at index 1, so the
    // output is "[1:0:0:2::3]".
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At index 0 no earlier piece wrote its ':', so the compression writes both colons itself.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    int len = 0;
    unsigned v = a[static_cast<std::size_t>(i)];
    char tmp[4];
    // Hex digits come out lowest first and are reversed into `buf`, so pieces are lower-case with
    // no leading zeros.
    do {
      tmp[len++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v != 0);
    for (int k = 0; k < len; ++k) buf[k] = tmp[len - 1 - k];
    out.append(buf, static_cast<std::size_t>(len));
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

}  // namespace

namespace url_internal {

bool InEncodeSet(unsigned char c, PercentEncodeSet set) {
  return (kEncodeTable[c] & Bit(set)) != 0;
}

// Works on bytes: each byte in the set becomes "%" and two upper-case hex digits, so a space
// becomes "%20".
void AppendPercentEncoded(std::string& out, std::string_view input,
                          PercentEncodeSet set) {
  const std::uint8_t bit = Bit(set);
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    if ((kEncodeTable[c] & bit) != 0) {
      out.push_back('%');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

// One trailing dot is ignored. The last label counts as a number if it is all decimal digits or if
// the IPv4 number parser accepts it, so "example.0x1f" is true and "foo.bar" is false.
bool EndsInANumber(std::string_view input) {
  if (input.empty()) return false;
  if (input.back() == '.') {
    input.remove_suffix(1);
    // A single empty part: "." is no number.
    if (input.empty()) return false;
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last =
      dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() &&
      last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  std::uint64_t ignored = 0;
  return ParseIpv4Number(last, ignored);
}

Result<std::uint32_t> ParseIpv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  // Only one trailing dot is dropped; "1.2.3.4.." keeps an empty last part, which then fails to
  // parse.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  // Split on '.'; an empty input (from ".") is one empty part.
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part = input.substr(
        start,
        dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Checked before parsing, so a fifth part fails as too many parts whatever its content.
    if (count == 4)
      return Fail("IPv4-too-many-parts: the address has more than four parts");
    if (!ParseIpv4Number(part, numbers[count])) {
      return Fail(
          "IPv4-non-numeric-part: a part of the address is not a number");
    }
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255)
      return Fail("IPv4-out-of-range-part: a part of the address is above 255");
  }
  // The last part fills the bytes that the earlier parts leave. For example, with three parts it
  // must be below 2^16. A single part can be any value below 2^32, and a value saturated at
  // kTooBig always fails here.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  // `count` is at least 1 here, since the loop parses one part before it can stop.
  if (numbers[count - 1] >= limit) {
    return Fail("IPv4-out-of-range-part: the address is too large");
  }
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(ipv4);
}

Result<std::string> ParseHost(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here rather than reaching substr with a negative length.
    if (input.size() < 2 || input.back() != ']') {
      return Fail("IPv6-unclosed: an IPv6 address without its closing ']'");
    }
    auto address = ParseIpv6(input.substr(1, input.size() - 2));
    if (!address) return Fail(std::move(address.error()));
    return SerializeIpv6(*address);
  }
  if (is_opaque) {
    for (char c : input) {
      if (IsForbiddenHostCodePoint(static_cast<unsigned char>(c))) {
        return Fail(
            "host-invalid-code-point: the host has a forbidden character");
      }
    }
    std::string out;
    out.reserve(input.size());
    // Forbidden host code points exclude '%', so escapes already in an opaque host pass through
    // unchanged.
    AppendPercentEncoded(out, input, PercentEncodeSet::kC0Control);
    return out;
  }
  // A domain. Fast path: ASCII without '%' needs no decoding and, apart
  // from lowercasing, no domain to ASCII.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = PercentDecode(input);
    domain = decoded;
  }
  // Runs on the percent-decoded text when the input held a '%', and on the input itself otherwise.
  auto ascii = DomainToAscii(domain, false);
  if (!ascii) return Fail(std::move(ascii.error()));
  for (char c : *ascii) {
    if (IsForbiddenDomainCodePoint(static_cast<unsigned char>(c))) {
      return Fail(
          "domain-invalid-code-point: the host has a forbidden character");
    }
  }
  if (EndsInANumber(*ascii)) {
    auto ipv4 = ParseIpv4(*ascii);
    if (!ipv4) return Fail(std::move(ipv4.error()));
    return SerializeIpv4(*ipv4);
  }
  return std::move(*ascii);
}

}  // namespace url_internal

std::string PercentEncode(std::string_view input, PercentEncodeSet set) {
  std::string out;
  out.reserve(input.size());
  // Valid UTF-8 is encoded as is; otherwise the encoder runs on Utf8Lossy's output for the input.
  if (IsValidUtf8(input)) {
    url_internal::AppendPercentEncoded(out, input, set);
  } else {
    url_internal::AppendPercentEncoded(out, Utf8Lossy(input), set);
  }
  return out;
}

std::string PercentDecode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A '%' followed by two hex digits becomes that byte, and any other '%' is copied as is, so
    // "%4G" and a final "%" survive. Decoding can yield any byte value, including 0.
    if (input[i] == '%' && i + 2 < input.size() &&
        HexValue(input[i + 1]) >= 0 && HexValue(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(input[i + 1]) * 16 +
                                      HexValue(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace halvora
