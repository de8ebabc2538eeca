#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/service.h"

namespace halvora::desktop {

inline constexpr std::string_view kSingleInstanceServiceName =
    "single-instance";
// Marks a message of the channel as a hand-off of a later launch.
inline constexpr std::uint32_t kHandOffMarker = 1542;

// What a later launch hands to the running copy.
struct HandOff {
  std::string working_directory;
  std::vector<std::string> arguments;  // the program's path first

  friend bool operator==(const HandOff&, const HandOff&) = default;
};

// The hand-off text: the working directory, "|", the arguments joined by
// "|", and one NUL byte. Nothing is quoted or escaped, so an argument that
// contains "|" arrives as two. The text is UTF-8: a working directory that
// is not valid UTF-8 is sent as empty; an argument that is not valid UTF-8
// is sent with each ill-formed sequence replaced by U+FFFD (a link is
// always valid text, and the receiver could not use raw bytes anyway).
[[nodiscard]] std::string HandOffMessage(
    std::string_view working_directory,
    const std::vector<std::string>& arguments);

// Reads a hand-off text: the bytes up to the first NUL (all of them if there
// is none), ill-formed UTF-8 replaced by U+FFFD, split at every "|"; the
// first piece is the working directory, the others, empty ones included,
// the arguments.
[[nodiscard]] HandOff ParseHandOffMessage(std::string_view bytes);

// The program's callback for a hand-off: gives the arguments to the deep-link
// service when there is one, then brings the main window to the front. The
// working directory is not used.
void OnSecondInstance(shell::AppHandle& app,
                      const std::vector<std::string>& arguments,
                      const std::string& working_directory);

using SecondInstanceCallback = std::function<void(
    shell::AppHandle&, const std::vector<std::string>&, const std::string&)>;

// Decides at start-up whether this launch is the first copy for the user.
// The first copy keeps the instance name and runs `callback` for each later
// launch. A later launch that reaches the running copy hands it its working
// directory and command line, waits until it is handled, runs the
// application's exit clean-up and ends with status 0: this does not return.
// When the running copy cannot be reached, or the platform cannot tell, this
// launch goes on as a copy of its own. Errors are not reported: a launch
// that cannot hand off still starts.
void ClaimInstance(shell::AppHandle& app, SecondInstanceCallback callback);

// The "single-instance" service: claims the instance in its start-up (it is
// registered first, so this runs before every other service and any window)
// and gives the name up at exit.
class InstanceGuard final : public shell::Service {
 public:
  explicit InstanceGuard(SecondInstanceCallback callback = OnSecondInstance)
      : callback_(std::move(callback)) {}

  [[nodiscard]] std::string_view name() const override {
    return kSingleInstanceServiceName;
  }
  [[nodiscard]] Result<void> Initialize(shell::AppHandle& app) override;
  void OnExit(shell::AppHandle& app) override;

 private:
  SecondInstanceCallback callback_;
};

}  // namespace halvora::desktop
