#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/types.h"

namespace halvora::shell {

class Shell;

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct Menu {
  std::vector<MenuItem> items;
};

enum class MouseButton { kLeft, kRight, kMiddle };
enum class MouseButtonState { kDown, kUp };

// What the pointer did over the tray icon.
struct TrayEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave } kind;
  MouseButton button = MouseButton::kLeft;          // kClick, kDoubleClick
  MouseButtonState button_state = MouseButtonState::kUp;  // kClick
  double x = 0;  // cursor, physical screen pixels
  double y = 0;
  PhysicalRect rect;  // the icon on screen
  std::string id;     // the tray's id
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::optional<RgbaImage> icon;
  Menu menu;
  bool menu_on_left_click = true;
  bool menu_on_right_click = true;
  // Both run on the main thread.
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayEvent&)> on_pointer;
};

// A tray icon. Requests run on the main thread like a window's.
class Tray {
 public:
  Tray(Shell& shell, std::string id) : shell_(shell), id_(std::move(id)) {}
  virtual ~Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] Result<void> SetTooltip(std::string tooltip);
  // Takes the icon off the screen. The object stays valid until the shell
  // is destroyed.
  [[nodiscard]] Result<void> Remove();

 protected:
  virtual Result<void> SetTooltipImpl(const std::string& tooltip) = 0;
  virtual Result<void> RemoveImpl() = 0;

 private:
  Shell& shell_;
  std::string id_;
};

}  // namespace halvora::shell
