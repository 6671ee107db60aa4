// Test program: the whole back end over the headless shell with the diagnostics bound, its
// data folder redirected, and one action after start-up. The fatal trigger exists only here.
//
//   velmora_diagnostics_driver --data-dir DIR --then tray-quit|wait|fatal|report
//
// "wait" prints "ready" once start-up is done and serves until killed; "report" prints the
// abnormal-exit report as one JSON line, then quits through the tray.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/backend.h"
#include "diagnostics/context.h"
#include "diagnostics/diagnostics_registration.h"
#include "diagnostics/panic_hook.h"
#include "diagnostics/runtime_state.h"
#include "platform/shell/app_config.h"
#include "platform/shell/headless_shell.h"
#include "platform/window_surface/fake_window_surface.h"
#include "records/json/value.h"

int main(int argc, char** argv) {
  using namespace velmora;
  std::string data_dir;
  std::string then = "tray-quit";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--data-dir") {
      data_dir = argv[i + 1];
    } else if (key == "--then") {
      then = argv[i + 1];
    }
  }
  if (data_dir.empty()) {
    std::fputs("usage: velmora_diagnostics_driver --data-dir DIR --then ACTION\n", stderr);
    return 2;
  }
  ::setenv("HOME", data_dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (data_dir + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (data_dir + "/config").c_str(), 1);

  auto shell = shell::create_headless_shell(shell::default_app_config(), {});
  app::BackendOptions options;
  options.register_features = [](app::FeatureRegistration& site) {
    diagnostics::register_diagnostics(
        site,
        {diagnostics::default_context(), std::make_shared<window_surface::FakeWindowSurface>()});
  };
  auto backend = app::start_backend(*shell, options);

  // Queued before the loop: runs right after the setup hook.
  shell->post_to_main([&] {
    if (then == "wait") {
      std::puts("ready");
      std::fflush(stdout);
    } else if (then == "fatal") {
      diagnostics::fatal("test-only fatal trigger");
    } else {
      if (then == "report") {
        auto report = diagnostics::get_abnormal_exit_report(diagnostics::default_context());
        std::puts(report ? json::write_compact(*report).c_str() : report.error().c_str());
        std::fflush(stdout);
      }
      shell->simulate_menu_click("tray_quit");
    }
  });
  int code = shell->run();
  backend.reset();
  return code;
}
