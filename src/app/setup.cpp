// Start-up sequence and run events.
#include "app/setup.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/startup_tasks.h"
#include "app/tray.h"
#include "logging/logging.h"

namespace velmora::app {

namespace {

// An exit step that throws must not skip the steps after it.
template <class F>
void run_step(const char* name, F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    logging::get("velmoracast_desktop")->error("exit step {} failed: {}", name, e.what());
  } catch (...) {
    logging::get("velmoracast_desktop")->error("exit step {} failed", name);
  }
}

void print_line(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

bool has_autostart_flag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--autostart") != args.end();
}

std::expected<void, std::string> setup_app(App& app) {
  auto& n = app.neighbours;
  n.detect_previous_abnormal_exit(app);
  n.install_panic_hook(app);
  n.install_crash_handler(app);
  n.write_runtime_state(app, "running", "application_startup");
  n.write_debug_session_summary(app);
  n.log_debug_startup_summary(app);

  app.spawn(start_phone_receiver_task(app, app.states.receiver.shared),
            "start_phone_receiver_task");
  app.spawn(start_cast_receiver_task(app), "start_cast_receiver_task");
  n.start_maker_service(app);

  if (app.shell.window_exists(shell::kMainWindow)) {
    (void)app.shell.set_decorations(shell::kMainWindow, false);
  }

  if (auto tray = build_tray(app); !tray) {
    return std::unexpected(tray.error());
  }

  if (auto config = n.load_media_server_config()) {
    {
      auto guard = app.states.media_server.settings.lock_or_abort();
      *guard = *config;
    }
    if (config->auto_start) {
      print_line("[MediaServer] Auto-starting service...");
      app.spawn(auto_start_media_server_task(app, config->path, config->port,
                                             config->username.value_or(""),
                                             config->password.value_or("")),
                "auto_start_media_server_task");
    }
  }

  if (has_autostart_flag(app.args)) {
    print_line("[MediaServer] Launched with --autostart, keeping window hidden.");
  } else {
    if (auto enabled = app.shell.autostart_is_enabled(); enabled && *enabled) {
      (void)app.shell.autostart_enable();  // points the entry at the program as it is now
    }
    if (app.shell.window_exists(shell::kMainWindow)) {
      (void)app.shell.show(shell::kMainWindow);
      (void)app.shell.set_focus(shell::kMainWindow);
    }
  }

  app.spawn(run_background_receiver_task(app, app.states.receiver.shared),
            "run_background_receiver_task");
  return {};
}

void handle_run_event(App& app, shell::RunEvent event) {
  switch (event) {
  case shell::RunEvent::ready:
    return;
  case shell::RunEvent::exit_requested:
    run_step("mark_clean_exit",
             [&] { app.neighbours.mark_clean_exit(app, "application_exit_requested"); });
    return;
  case shell::RunEvent::exit:
    run_step("maker_service_unregister", [&] { app.neighbours.maker_service_unregister(app); });
    run_step("shutdown_cast_on_exit", [&] { app.neighbours.shutdown_cast_on_exit(app); });
    run_step("mark_clean_exit", [&] { app.neighbours.mark_clean_exit(app, "application_exit"); });
    run_step("stop_children", [&] { app.children.stop_all(); });
    return;
  }
}

}  // namespace velmora::app
