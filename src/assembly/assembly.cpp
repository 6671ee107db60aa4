// The dispatcher and the diagnostics bound into the back end's options.
#include "assembly/assembly.h"

#include "app/neighbours.h"
#include "commands/app_context.h"
#include "commands/dispatcher.h"
#include "diagnostics/wiring.h"
#include "gst_runtime/runtime_env.h"
#include "native_webrtc/launch/graphics_guard.h"
#include "platform/window_surface/window_surface.h"

namespace velmora::assembly {

void install_process_hooks() {
  gst::set_plugin_folder_guard(native_webrtc::apply_high_risk_graphics_guard);
}

app::BackendOptions full_backend_options(std::shared_ptr<window_surface::WindowSurface> surface) {
  app::BackendOptions options;
  auto neighbours = std::make_shared<app::Neighbours>(app::default_neighbours());
  diagnostics::bind_diagnostics(*neighbours, std::move(surface));
  options.neighbours = neighbours;
  options.make_call_handler = [](app::App& app) {
    std::shared_ptr<commands::Dispatcher> dispatcher =
        commands::make_dispatcher(commands::make_app_dispatch_context(app));
    // The handler refers to the dispatcher, which the capture keeps alive.
    return [dispatcher, handler = dispatcher->call_handler()](ipc::Call call,
                                                              ipc::Responder responder) {
      handler(std::move(call), std::move(responder));
    };
  };
  return options;
}

}  // namespace velmora::assembly
