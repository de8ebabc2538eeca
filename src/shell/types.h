#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvora::shell {

// Geometry. Physical values are device pixels; logical values are physical
// divided by the monitor's scale factor.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&,
                         const PhysicalPosition&) = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct Monitor {
  std::string name;
  PhysicalRect rect;       // the whole monitor
  PhysicalRect work_area;  // the monitor less panels and docks
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// An RGBA image, 8 bits a channel, rows top to bottom, not premultiplied.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

enum class Theme { kLight, kDark };

// A window entry: everything needed to create one window and its web view.
// Field names follow the entry's JSON keys; unset optionals mean "the
// shell's default".
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url;  // what the web view loads first
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool visible_on_all_workspaces = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool use_https_scheme = false;
  bool browser_extensions_enabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  std::optional<bool> devtools;
  std::optional<Theme> theme;
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
};

}  // namespace halvora::shell
