#pragma once

#include "shell/types.h"

namespace halvora::app {

// The program's 32x32 RGBA icon (4096 bytes): the window icon and the tray
// icon.
[[nodiscard]] shell::RgbaImage DefaultWindowIcon();

}  // namespace halvora::app
