// Window events: closing "main" or the receiver window hides it instead of destroying it; the
// receiver's close also silences and hides its video surfaces on the "cast-close-cleanup" thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/shell/shell.h"

namespace velmora::app {

// Main thread; installed as the shell's window-event handler.
shell::CloseAction handle_window_event(App& app, const shell::WindowEvent& event);

// Body of the "cast-close-cleanup" thread.
void run_cast_close_cleanup(App& app);

// The single-instance callback: brings "main" back; the second start's arguments are ignored.
void show_main_window(App& app);

// Thread bodies of the receiver window's always-on-top placement: after 600 ms log the
// topmost state with "recheck 600ms later"; after 150 ms place it on top again while
// `receiver_always_on_top` is still set.
void recheck_receiver_topmost_later(const std::function<void(const std::string& stage)>& log_state);
void reapply_receiver_style_later(const std::function<void()>& set_topmost);

}  // namespace velmora::app
