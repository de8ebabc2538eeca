#include "base/result.h"

#include <cstring>
#include <fmt/format.h>

namespace halvora {

Error Error::FromErrno(int errnum) {
  // strerror_r (GNU form) may return a static string instead of filling buf.
  char buf[256];
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return Error(fmt::format("{} (os error {})", text, errnum), errnum);
}

Error Error::FromErrno(std::string_view context, int errnum) {
  return FromErrno(errnum).WithContext(context);
}

Error Error::WithContext(std::string_view context) const {
  return Error(fmt::format("{}: {}", context, message), code);
}

}  // namespace halvora
