#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/semver.h"
#include "shell/types.h"

namespace halvora::app {

// How pages reach native code. Only the plain pattern exists: commands go
// straight to the bridge, with no isolating frame in between.
enum class BridgePattern { kPlain };

struct SecurityConfig {
  std::optional<std::string> content_security_policy;  // none: nothing added
  bool freeze_prototype = false;
  bool global_api_object = false;  // pages use the command bridge only
  bool asset_protocol = false;     // no local files served to pages
  BridgePattern pattern = BridgePattern::kPlain;
};

// The program's whole configuration, compiled in and read-only once built.
struct AppConfig {
  // Identity.
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::string package_description;
  std::string program_file_name;
  std::optional<std::string> program_file_name_override;

  // Windows created at start-up, in order.
  std::vector<shell::WindowConfig> windows;

  SecurityConfig security;

  // The main window's icon and the tray icon.
  std::optional<shell::RgbaImage> default_window_icon;

  // Settings by service name, in this order.
  std::vector<std::pair<std::string, Json>> service_settings;

  // The settings of the named service, or nullptr when it has none.
  [[nodiscard]] const Json* ServiceSettings(std::string_view service) const;
  // The window entry of that label, or nullptr.
  [[nodiscard]] const shell::WindowConfig* WindowEntry(
      std::string_view label) const;
};

// Builds the compiled-in configuration. Fails only when a compiled-in text
// (the version, the web app's address) does not parse: a build fault.
[[nodiscard]] Result<AppConfig> BuildAppConfig();

// The main window's first address: the web app's origin and path "/".
[[nodiscard]] std::string WebAppUrl();
// The release manifest's address on the release server.
[[nodiscard]] std::string ReleaseManifestUrl();

}  // namespace halvora::app
