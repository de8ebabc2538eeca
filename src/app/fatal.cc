#include "app/fatal.h"

#include <unistd.h>

#include <cerrno>

#include <string>

namespace halvora::app {

void Fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  // write(2) rather than stdio: nothing buffered, nothing allocated by the
  // stream, safe whatever state the program is in.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A deliberate exit rather than abort(): start-up failures such as a
  // missing display are not crashes, and must not summon crash reporters.
  ::_exit(kFatalExitStatus);
}

}  // namespace halvora::app
