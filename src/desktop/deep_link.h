#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/router.h"
#include "shell/service.h"

namespace halvora::desktop {

inline constexpr std::string_view kDeepLinkServiceName = "deep-link";
// Announces a new link to pages: the payload is a one-element array.
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// True for a URL scheme as URLs spell it: an ASCII letter, then ASCII
// letters, digits, "+", "-" and ".". A page's scheme becomes part of file
// names and settings keys, so nothing else may reach the disk.
[[nodiscard]] bool IsValidScheme(std::string_view scheme);

// Where the desktop records which program opens links of a scheme.
// Callers pass only schemes that IsValidScheme accepts.
class SchemeRegistry {
 public:
  virtual ~SchemeRegistry() = default;
  // Makes this program the handler of `scheme`.
  [[nodiscard]] virtual Result<void> Register(std::string_view scheme) = 0;
  // Takes this program's registration of `scheme` away; nothing registered
  // is no error.
  [[nodiscard]] virtual Result<void> Unregister(std::string_view scheme) = 0;
  // Whether the scheme's registered handler runs this program the way
  // Register() would have recorded it.
  [[nodiscard]] virtual Result<bool> IsRegistered(std::string_view scheme) = 0;
};

// The running program's path, as the desktop should start it.
using ProgramPathSource = std::function<Result<std::string>()>;
// Reads the running executable's path from the kernel.
[[nodiscard]] Result<std::string> RunningProgramPath();

// The freedesktop.org way (every Linux desktop, and xdg-open): a desktop
// entry under $XDG_DATA_HOME/applications that opens "x-scheme-handler/S",
// made the default in $XDG_CONFIG_HOME/mimeapps.list. The entry's file name
// comes from `identifier` and the scheme.
[[nodiscard]] std::unique_ptr<SchemeRegistry> MakeXdgSchemeRegistry(
    std::string identifier,
    ProgramPathSource program_path = RunningProgramPath);

// The desktop-entry file name this program uses for `scheme`.
[[nodiscard]] std::string XdgEntryFileName(std::string_view identifier,
                                           std::string_view scheme);
// The Exec line that starts `program` with one URL: the path, quoted by the
// desktop-entry rules where it needs quoting, then " %u"; written as the
// value of a desktop-entry string key (escapes included).
[[nodiscard]] std::string XdgExecLine(std::string_view program);

// The "deep-link" service: picks a link of a configured scheme out of a
// command line (at start-up and on every hand-off from a later launch),
// keeps it as the current link and announces it to pages; answers the
// pages' "get_current", "register", "unregister" and "is_registered".
class DeepLinkHandler final : public shell::Service,
                              public bridge::CommandHandler {
 public:
  // With no registry, the desktop's own (see MakeXdgSchemeRegistry) is made
  // at start-up.
  explicit DeepLinkHandler(std::unique_ptr<SchemeRegistry> registry = nullptr);

  [[nodiscard]] std::string_view name() const override {
    return kDeepLinkServiceName;
  }
  // Reads the configured schemes and handles the process's own command line.
  [[nodiscard]] Result<void> Initialize(shell::AppHandle& app) override;

  // `arguments` is a command line, the program's path first. Exactly one
  // argument more that parses as a URL of a configured scheme becomes the
  // current link and is announced; anything else is ignored silently.
  void HandleCommandLine(const std::vector<std::string>& arguments);

  // The current links (here at most one), if any link was accepted.
  [[nodiscard]] std::optional<std::vector<std::string>> CurrentLinks() const;

  bool HandleCommand(std::string_view command, bridge::Invocation& invocation,
                     bridge::ReplySink& sink) override;

 private:
  // Runs `task` on the worker pool; the reply comes from there.
  void RunAsync(bridge::ReplySink& sink,
                std::function<void(bridge::ReplySink&)> task);

  shell::AppHandle* app_ = nullptr;
  // Nothing when the configuration has no deep-link entry: then no command
  // line is examined.
  std::optional<std::vector<std::string>> schemes_;
  std::shared_ptr<SchemeRegistry> registry_;

  mutable std::mutex links_mutex_;
  std::optional<std::vector<std::string>> current_links_;
};

}  // namespace halvora::desktop
