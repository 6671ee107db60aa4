// Puts the whole back end together: the dispatcher as the call handler and the diagnostics as
// the neighbouring operations of the start-up sequence. Shared by the program and the harness.
#pragma once

#include <memory>
#include <optional>

#include "app/backend.h"

namespace velmora::window_surface {
class WindowSurface;
}

namespace velmora::assembly {

// Process-wide hooks between features that must be in place before any other thread starts
// (the graphics guard on GStreamer's plug-in folder). First thing in main, child modes too.
void install_process_hooks();

// The child-process mode the process was started in, run to its end: its exit code; nothing
// when the process runs the application. After install_process_hooks.
std::optional<int> run_child_mode_if_any(int argc, char** argv);

// Writes every environment variable the features will want (GStreamer's) and closes the
// environment to writes: after this no setenv may run. Main thread, after logging is
// configured and before the first other thread starts.
void settle_process_environment();

// Options for start_backend with every built subsystem bound; `surface` serves the phone
// receiver window (the GDK one in the program, a fake in the harness).
app::BackendOptions full_backend_options(std::shared_ptr<window_surface::WindowSurface> surface);

}  // namespace velmora::assembly
