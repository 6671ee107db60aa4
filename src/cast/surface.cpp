// The shell's focus answers stand for the foreground window: on X11 the focused top-level is
// the one the window manager made active.
#include "cast/surface.h"

#include "platform/shell/shell.h"

namespace velmora::cast {

std::expected<bool, std::string> focus_cast_webview(shell::Shell& shell) {
  if (!shell.window_exists(shell::kPhoneReceiverWindow)) {
    return false;
  }
  auto focused = shell.is_focused(shell::kPhoneReceiverWindow);
  if (!focused) {
    return std::unexpected(focused.error());
  }
  if (!*focused || !shell.is_visible(shell::kPhoneReceiverWindow).value_or(false)) {
    return false;
  }
  if (auto given = shell.set_focus(shell::kPhoneReceiverWindow); !given) {
    return std::unexpected(given.error());
  }
  return true;
}

}  // namespace velmora::cast
