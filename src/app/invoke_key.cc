/*
 * Creates the invoke key from kRandomBytes secure random bytes, written as Z85 text. Presented
 * keys are checked by folding every byte into one difference, so the time taken shows only whether
 * the lengths agree.
 */
#include "app/invoke_key.h"

#include <array>
#include <cstdint>

#include "base/random.h"
#include "base/z85.h"

namespace halvora::app {

Result<InvokeKey> InvokeKey::Generate() {
  std::array<std::uint8_t, kRandomBytes> bytes{};
  if (auto r = SecureRandomBytes(bytes); !r) return Fail(r.error());
  auto text = Z85Encode(bytes);
  if (!text) return Fail(text.error());
  return InvokeKey(std::move(*text));
}

bool InvokeKey::Matches(std::string_view presented) const {
  if (presented.size() != text_.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    diff |= static_cast<unsigned char>(text_[i] ^ presented[i]);
  }
  return diff == 0;
}

}  // namespace halvora::app
