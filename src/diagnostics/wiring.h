// Hands the diagnostics and the receiver window to the application: the neighbouring
// operations the setup hook, the run events and the tray call, and the dependencies of the
// receiver-window commands.
#pragma once

#include <memory>

#include "app/app.h"
#include "app/neighbours.h"
#include "diagnostics/receiver_window.h"
#include "platform/window_surface/window_surface.h"

namespace velmora::diagnostics {

// Fills detect_previous_abnormal_exit, install_panic_hook, install_crash_handler,
// write_runtime_state, write_debug_session_summary, log_debug_startup_summary,
// mark_clean_exit and show_phone_receiver_window, all over default_context(). `surface` serves
// the receiver window for the rest of the process. Call once, before start_backend.
void bind_diagnostics(app::Neighbours& neighbours,
                      std::shared_ptr<window_surface::WindowSurface> surface);

// The receiver window's dependencies over the application's states and the bound surface.
// Main thread.
ReceiverWindowDeps receiver_window_deps(app::App& app);

}  // namespace velmora::diagnostics
