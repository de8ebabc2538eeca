#include "desktop/single_instance.h"

#include <filesystem>
#include <system_error>

#include "base/utf.h"
#include "desktop/deep_link.h"

namespace halvora::desktop {
namespace {

// The process's current directory as text; empty when it cannot be read or
// is not valid UTF-8.
std::string CurrentDirectoryText() {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return {};
  std::string text = cwd.string();
  return IsValidUtf8(text) ? text : std::string();
}

}  // namespace

std::string HandOffMessage(std::string_view working_directory,
                           const std::vector<std::string>& arguments) {
  std::string text = IsValidUtf8(working_directory)
                         ? std::string(working_directory)
                         : std::string();
  text += '|';
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += '|';
    text += Utf8Lossy(arguments[i]);
  }
  text += '\0';
  return text;
}

HandOff ParseHandOffMessage(std::string_view bytes) {
  if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) {
    bytes = bytes.substr(0, nul);
  }
  const std::string text = Utf8Lossy(bytes);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    pieces.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  HandOff out;
  out.working_directory = std::move(pieces.front());
  out.arguments.assign(std::make_move_iterator(pieces.begin() + 1),
                       std::make_move_iterator(pieces.end()));
  return out;
}

void OnSecondInstance(shell::AppHandle& app,
                      const std::vector<std::string>& arguments,
                      const std::string& /*working_directory*/) {
  if (auto* links = dynamic_cast<DeepLinkHandler*>(
          app.FindService(kDeepLinkServiceName))) {
    links->HandleCommandLine(arguments);
  }
  app.ShowMainWindow();
}

void ClaimInstance(shell::AppHandle& app, SecondInstanceCallback callback) {
  shell::InstanceChannel& channel = app.shell().instance_channel();
  auto claim = channel.Claim(
      app.Identifier(), [&app, callback = std::move(callback)](
                            std::uint32_t marker, std::string_view bytes) {
        // Another marker is not ours to read; the channel still answers it.
        if (marker != kHandOffMarker || !callback) return;
        HandOff hand_off = ParseHandOffMessage(bytes);
        callback(app, hand_off.arguments, hand_off.working_directory);
      });
  // A platform that cannot tell leaves this copy to run as the first one.
  if (!claim || *claim != shell::InstanceClaim::kRunningCopyFound) return;
  const std::string message =
      HandOffMessage(CurrentDirectoryText(), app.Arguments());
  // If the running copy went away before handling the message, this launch
  // is the one left to show the user something: start normally.
  if (!channel.Send(kHandOffMarker, message)) return;
  app.CleanUpAndExit(0);
}

Result<void> InstanceGuard::Initialize(shell::AppHandle& app) {
  ClaimInstance(app, callback_);
  return {};
}

void InstanceGuard::OnExit(shell::AppHandle& app) {
  app.shell().instance_channel().Release();
}

}  // namespace halvora::desktop
