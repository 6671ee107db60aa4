// Process entry of velmoracast_desktop: the child-process modes, then the application on the
// GTK shell.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/backend.h"
#include "app/context.h"
#include "app/descriptor_limit.h"
#include "app/log_sinks.h"
#include "app/stop_signals.h"
#include "assembly/assembly.h"
#include "logging/logging.h"
#include "platform/shell/app_config.h"
#include "platform/shell/shell.h"
#include "platform/window_surface/window_surface.h"

namespace {

int run(std::vector<std::string> args) {
  using namespace velmora;
  // The process has one thread until the context below: every environment write comes first.
  // The crash reporter writes back-traces unless the user switched them off.
  ::setenv("VELMORA_BACKTRACE", "1", 0);
  app::configure_logging(app::rtsp_smoke_test_switch(std::getenv("QZ_RTSP_SMOKE_TEST")));
  app::raise_descriptor_limit();
  assembly::settle_process_environment();

  auto context = app::build_context_on_big_stack();
  if (!context) {
    if (context.error() == app::ContextFailure::thread) {
      std::fputs("fatal: unable to create thread with 8MiB stack\n", stderr);
      std::abort();
    }
    std::fputs("the generated application context failed during creation\n", stderr);
    return 101;
  }

  shell::ShellPtr shell = shell::make_gtk_shell(*context, args);
  if (!shell) {
    std::fputs("fatal: building the application failed: no desktop shell\n", stderr);
    std::abort();
  }
  app::BackendOptions options =
      assembly::full_backend_options(window_surface::make_gdk_window_surface());
  options.args = args;
  auto backend = app::start_backend(*shell, options);
  app::StopSignals stop_signals(*shell);  // joined before the shell goes
  int code = shell->run();
  backend.reset();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  velmora::assembly::install_process_hooks();
  if (auto code = velmora::assembly::run_child_mode_if_any(argc, argv)) {
    return *code;
  }
  return run(std::vector<std::string>(argv, argv + argc));
}
