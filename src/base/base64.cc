/*
 * Encodes and decodes standard-alphabet base64 with strict checks. The encoder packs every three
 * bytes into a 24-bit number and emits four 6-bit symbols, and a tail of one or two bytes becomes
 * two or three symbols followed by padding. The decoder checks in a fixed order: first a stray
 * byte at the very end of a 4n+1 input, then the full quads before the last, which must be four
 * symbols each, then the last quad, where symbols, padding, length and the unused low bits are
 * checked before any of its bytes are emitted.
 */
#include "base/base64.h"

#include <array>
#include <fmt/format.h>

namespace halvora {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

// Every byte maps to its 6-bit index or to kInvalid. "=" is left invalid, so the decoder has to
// test for padding before it looks a byte up.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] =
        static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

std::uint8_t Byte(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}

std::unexpected<Error> InvalidSymbol(std::uint8_t byte, std::size_t offset) {
  return Fail(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // The reserved size is the padded output length, ceil(n/3)*4: for 5 bytes, (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) |
                            (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // With a one-byte tail such as 0x4D, n is 0x4D0000, the symbols are indexes 19 and 16, and two
  // "=" follow, giving "TQ==".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : kPad;
    out += kPad;
  }
  return out;
}

// Reads the characters as raw bytes, so any byte value passes through unchanged.
std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(std::span(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  const std::size_t n = text.size();
  // A lone byte after the last full quad that is neither a symbol nor "="
  // is reported before anything else: as a rule it is a trailing newline.
  if (n % 4 == 1) {
    // For example, "TQ==\n" has length 5, so the newline is reported at offset 4 before anything
    // else is looked at.
    const std::uint8_t last = Byte(text, n - 1);
    if (last != kPad && kDecode[last] == kInvalid)
      return InvalidSymbol(last, n - 1);
  }

  // Every quad before the last (which may hold padding) must be four symbols.
  const std::size_t rem = n % 4;
  // The last one to four bytes are held back for the tail loop. For n=8 body is 4, for n=6 body is
  // 4, and for n=3 body is 0.
  const std::size_t body = n == 0 ? 0 : n - (rem == 0 ? 4 : rem);
  std::vector<std::uint8_t> out;
  // The extra 3 bytes leave room for the tail's output.
  out.reserve(body / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = kDecode[Byte(text, i + k)];
      if (v == kInvalid) return InvalidSymbol(Byte(text, i + k), i + k);
      // After four symbols the quad holds 24 bits, which are split into three bytes from the top
      // down.
      quad = (quad << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(quad >> 16));
    out.push_back(static_cast<std::uint8_t>(quad >> 8));
    out.push_back(static_cast<std::uint8_t>(quad));
  }

  // The last one to four bytes: symbols, then possibly padding.
  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  std::uint32_t bits = 0;  // the symbols' values, packed from the top
  // The tail loop covers the bytes after body, which is where padding is allowed.
  for (std::size_t i = body; i < n; ++i) {
    const std::uint8_t b = Byte(text, i);
    if (b == kPad) {
      // Padding may only follow the second or third symbol of a quad.
      if (i - body < 2) return InvalidSymbol(b, i);
      if (padding++ == 0) first_pad = i;
      continue;
    }
    // A symbol after padding is reported at the first "=" of the run, not at the symbol.
    if (padding > 0) return InvalidSymbol(kPad, first_pad);
    const std::uint8_t v = kDecode[b];
    if (v == kInvalid) return InvalidSymbol(b, i);
    // The first symbol occupies bits 31..26, the second bits 25..20, and so on, so the decoded
    // bytes come out of the top of the word.
    bits |= std::uint32_t{v} << (26 - 6 * symbols);
    last_symbol = b;
    ++symbols;
  }
  // A single symbol carries only 6 bits, which is less than a byte. For example "TQ==T" has body 4
  // and one tail symbol, which gives "Invalid input length: 5.". Empty input skips this check and
  // decodes to an empty vector.
  if (n > 0 && symbols < 2) {
    return Fail(fmt::format("Invalid input length: {}.", body + symbols));
  }
  // The tail must fill the quad exactly: "TQ" (2+0) and "TQ=" (2+1) fail, while "TQ==" (2+2)
  // passes.
  if ((symbols + padding) % 4 != 0) return Fail("Invalid padding");

  // The symbols give whole bytes as follows: 2 give 12 bits, which is 1 byte; 3 give 18 bits,
  // which is 2 bytes; 4 give 24 bits, which is 3 bytes.
  const std::size_t whole_bytes = symbols * 6 / 8;
  // The mask covers every bit below the whole bytes: for one byte it is 0x00FFFFFF. The ~0u branch
  // avoids a shift by 32, which C++ leaves undefined.
  const std::uint32_t unused =
      whole_bytes == 0 ? ~0u : ~0u >> (whole_bytes * 8);
  // In "TR==" the second symbol has value 17, which sets a bit below the first byte, so it is
  // refused as a non-canonical last symbol. The reported offset is that of the last symbol, since
  // all padding comes after it.
  if ((bits & unused) != 0) {
    return Fail(fmt::format("Invalid last symbol {}, offset {}.", last_symbol,
                            body + symbols - 1));
  }
  // The tail's bytes are emitted from the top of the packed word.
  for (std::size_t k = 0; k < whole_bytes; ++k) {
    out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * k)));
  }
  return out;
}

}  // namespace halvora
