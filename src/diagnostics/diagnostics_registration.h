// The diagnostics feature in the application: its commands (abnormal-exit evidence, the debug
// summary, the runtime debug switch, the phone receiver window), its steps of the start-up and
// exit sequences, and the receiver window as the shell's service.
#pragma once

#include <memory>

#include "app/backend.h"
#include "diagnostics/context.h"
#include "diagnostics/receiver_window.h"
#include "platform/window_surface/window_surface.h"

namespace velmora::diagnostics {

struct DiagnosticsDeps {
  Context context;
  // Serves the receiver window for the rest of the process; may be null (no window).
  std::shared_ptr<window_surface::WindowSurface> surface;
};

void register_diagnostics(app::FeatureRegistration& site, DiagnosticsDeps deps);

// The receiver window's dependencies over the application's states and `surface`. Main thread.
ReceiverWindowDeps receiver_window_deps(app::App& app, window_surface::WindowSurface* surface);

}  // namespace velmora::diagnostics
