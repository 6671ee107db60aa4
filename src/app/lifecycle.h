// The start-up and exit sequences. Their steps and their order are fixed here, in one place;
// each feature fills the steps it owns when it registers, and a step no feature filled logs
// "<step> is not available yet" and lets the sequence go on.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::app {

struct App;

enum class Step {
  // The setup hook, in this order.
  detect_previous_abnormal_exit,
  install_panic_hook,
  install_crash_handler,
  record_startup,  // runtime state "running", reason "application_startup"
  write_debug_session_summary,
  log_debug_startup_summary,
  start_phone_receiver,
  start_cast_receiver,
  start_maker_service,
  main_window_frame,
  tray,
  media_server_settings,
  main_window_visibility,
  start_background_receiver,
  // Exit requested.
  record_exit_requested,
  // Exit, in this order.
  maker_service_unregister,
  shutdown_cast_on_exit,
  record_exit,
  stop_child_programs,
  stop_gstreamer_threads,  // while the window loop still holds GLib's default context
  // The tray's quit entry, before it ends the loop.
  record_tray_quit,
};

inline constexpr std::size_t kStepCount = static_cast<std::size_t>(Step::record_tray_quit) + 1;

std::string_view step_name(Step step);

using StepOutcome = std::expected<void, std::string>;
// Main thread. A setup step's failure ends the setup; an exit step's is logged.
using StepBody = std::function<StepOutcome(App& app)>;

class Lifecycle {
public:
  // One body per step; a second one for the same step is a broken assembly (aborts).
  void add(Step step, StepBody body);

  bool has(Step step) const;

  // The setup hook's steps in order; the first failure ends it with its text.
  StepOutcome run_setup(App& app) const;

  // Each step runs even when one before it failed or threw.
  void run_exit_requested(App& app) const;
  void run_exit(App& app) const;
  void run_tray_quit(App& app) const;

private:
  StepOutcome run_one(App& app, Step step) const;
  void run_each(App& app, std::span<const Step> steps) const;

  std::array<StepBody, kStepCount> bodies_;
};

}  // namespace velmora::app
