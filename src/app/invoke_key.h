#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace halvora::app {

// The per-run secret every page invocation must present: 16 bytes from the
// kernel's random source, Z85-encoded to 20 characters. Lives only in
// memory and in this run's page bridge script.
class InvokeKey {
 public:
  static constexpr std::size_t kRandomBytes = 16;
  static constexpr std::size_t kLength = 20;

  [[nodiscard]] static Result<InvokeKey> Generate();

  [[nodiscard]] std::string_view text() const { return text_; }
  // Compares in time independent of where the texts differ, so a page
  // cannot find the key a character at a time.
  [[nodiscard]] bool Matches(std::string_view presented) const;

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace halvora::app
