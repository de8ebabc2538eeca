#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace halvora {

// Fills `out` from the kernel's cryptographically secure random source.
// Blocks only until the kernel's pool is first initialised after boot.
[[nodiscard]] Result<void> SecureRandomBytes(std::span<std::uint8_t> out);

}  // namespace halvora
