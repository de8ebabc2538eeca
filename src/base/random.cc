#include "base/random.h"

#include <sys/random.h>

#include <cerrno>

namespace halvora {

Result<void> SecureRandomBytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // getrandom returns at most 33554431 bytes per call and may be
    // interrupted by a signal for large requests: loop until done.
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno("getrandom", errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace halvora
