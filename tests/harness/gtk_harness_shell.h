// The harness's --shell gtk mode: the real GTK shell, so windows are real X windows (under
// Xvfb), seen by the hub through the same controls as the headless shell.
#pragma once

#include "platform/shell/headless_shell.h"

namespace velmora::harness {

// Wraps `gtk` (a shell from make_gtk_shell). Every call goes through to it; events also reach
// the observer, and the simulate_* controls call the handlers the back end installed. Nothing
// is recorded: recorded_calls() is an empty list and dialog answers are ignored. `blank_pages`:
// every window opens about:blank instead of its page.
shell::HeadlessShellPtr wrap_gtk_shell(shell::ShellPtr gtk, bool blank_pages = false);

}  // namespace velmora::harness
