// The shell's steps of the start-up and exit sequences, and the run events.
#include "app/setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/media_settings.h"
#include "app/startup_tasks.h"
#include "app/tray.h"

namespace velmora::app {

namespace {

void print_line(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

StepOutcome start_phone_receiver(App& app) {
  app.spawn(start_phone_receiver_task(app, app.states.receiver.shared),
            "start_phone_receiver_task");
  return {};
}

StepOutcome start_cast_receiver(App& app) {
  app.spawn(start_cast_receiver_task(app), "start_cast_receiver_task");
  return {};
}

StepOutcome main_window_frame(App& app) {
  if (app.shell.window_exists(shell::kMainWindow)) {
    (void)app.shell.set_decorations(shell::kMainWindow, false);
  }
  return {};
}

StepOutcome media_server_settings(App& app) {
  auto config = load_media_settings();
  if (!config) {
    return {};
  }
  {
    auto guard = app.states.media_server.settings.lock_or_abort();
    *guard = *config;
  }
  if (config->auto_start) {
    print_line("[MediaServer] Auto-starting service...");
    app.spawn(auto_start_media_server_task(app, config->path, config->port, config->username,
                                           config->password),
              "auto_start_media_server_task");
  }
  return {};
}

StepOutcome main_window_visibility(App& app) {
  if (has_autostart_flag(app.args)) {
    print_line("[MediaServer] Launched with --autostart, keeping window hidden.");
    return {};
  }
  if (auto enabled = app.shell.autostart_is_enabled(); enabled && *enabled) {
    (void)app.shell.autostart_enable();  // points the entry at the program as it is now
  }
  if (app.shell.window_exists(shell::kMainWindow)) {
    (void)app.shell.show(shell::kMainWindow);
    (void)app.shell.set_focus(shell::kMainWindow);
  }
  return {};
}

StepOutcome start_background_receiver(App& app) {
  app.spawn(run_background_receiver_task(app, app.states.receiver.shared),
            "run_background_receiver_task");
  return {};
}

StepOutcome stop_child_programs(App& app) {
  app.children.stop_all();
  return {};
}

}  // namespace

void add_shell_steps(Lifecycle& lifecycle) {
  lifecycle.add(Step::start_phone_receiver, start_phone_receiver);
  lifecycle.add(Step::start_cast_receiver, start_cast_receiver);
  lifecycle.add(Step::main_window_frame, main_window_frame);
  lifecycle.add(Step::tray, build_tray);
  lifecycle.add(Step::media_server_settings, media_server_settings);
  lifecycle.add(Step::main_window_visibility, main_window_visibility);
  lifecycle.add(Step::start_background_receiver, start_background_receiver);
  lifecycle.add(Step::stop_child_programs, stop_child_programs);
}

bool has_autostart_flag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--autostart") != args.end();
}

void handle_run_event(App& app, shell::RunEvent event) {
  switch (event) {
  case shell::RunEvent::ready:
    if (auto setup = app.lifecycle.run_setup(app); !setup) {
      std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
      std::abort();
    }
    return;
  case shell::RunEvent::exit_requested:
    app.lifecycle.run_exit_requested(app);
    return;
  case shell::RunEvent::exit:
    app.lifecycle.run_exit(app);
    return;
  }
}

}  // namespace velmora::app
