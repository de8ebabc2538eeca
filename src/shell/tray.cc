/*
 * Forwards each tray request to the backend on the main thread through RunOnMain.
 */
#include "shell/tray.h"

#include "shell/shell.h"

namespace halvora::shell {

Result<void> Tray::SetTooltip(std::string tooltip) {
  return shell_.RunOnMain([this, &tooltip] { return SetTooltipImpl(tooltip); });
}

Result<void> Tray::Remove() {
  return shell_.RunOnMain([this] { return RemoveImpl(); });
}

}  // namespace halvora::shell
