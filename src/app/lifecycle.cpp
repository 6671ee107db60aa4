// The sequences: which steps each runs, in which order, and how failures travel.
#include "app/lifecycle.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "logging/logging.h"

namespace velmora::app {

namespace {

constexpr Step kSetup[] = {
    Step::detect_previous_abnormal_exit,
    Step::install_panic_hook,
    Step::install_crash_handler,
    Step::record_startup,
    Step::write_debug_session_summary,
    Step::log_debug_startup_summary,
    Step::start_phone_receiver,
    Step::start_cast_receiver,
    Step::start_maker_service,
    Step::main_window_frame,
    Step::tray,
    Step::media_server_settings,
    Step::main_window_visibility,
    Step::start_background_receiver,
};

constexpr Step kExitRequested[] = {Step::record_exit_requested};

constexpr Step kExit[] = {
    Step::maker_service_unregister, Step::shutdown_cast_on_exit,  Step::record_exit,
    Step::stop_child_programs,      Step::stop_gstreamer_threads,
};

constexpr Step kTrayQuit[] = {Step::record_tray_quit};

constexpr std::string_view kNames[] = {
    "detect_previous_abnormal_exit",
    "install_panic_hook",
    "install_crash_handler",
    "record_startup",
    "write_debug_session_summary",
    "log_debug_startup_summary",
    "start_phone_receiver",
    "start_cast_receiver",
    "start_maker_service",
    "main_window_frame",
    "tray",
    "media_server_settings",
    "main_window_visibility",
    "start_background_receiver",
    "record_exit_requested",
    "maker_service_unregister",
    "shutdown_cast_on_exit",
    "record_exit",
    "stop_child_programs",
    "stop_gstreamer_threads",
    "record_tray_quit",
};

static_assert(std::size(kNames) == kStepCount);

auto log() {
  return logging::get("velmoracast_desktop");
}

std::size_t index(Step step) {
  return static_cast<std::size_t>(step);
}

}  // namespace

std::string_view step_name(Step step) {
  return kNames[index(step)];
}

void Lifecycle::add(Step step, StepBody body) {
  if (bodies_[index(step)]) {
    std::fprintf(stderr, "fatal: two bodies for the step %s\n", step_name(step).data());
    std::abort();
  }
  bodies_[index(step)] = std::move(body);
}

bool Lifecycle::has(Step step) const {
  return static_cast<bool>(bodies_[index(step)]);
}

StepOutcome Lifecycle::run_one(App& app, Step step) const {
  const StepBody& body = bodies_[index(step)];
  if (!body) {
    log()->info("{} is not available yet", step_name(step));
    return {};
  }
  return body(app);
}

StepOutcome Lifecycle::run_setup(App& app) const {
  for (Step step : kSetup) {
    if (auto done = run_one(app, step); !done) {
      return done;
    }
  }
  return {};
}

void Lifecycle::run_each(App& app, std::span<const Step> steps) const {
  for (Step step : steps) {
    try {
      if (auto done = run_one(app, step); !done) {
        log()->error("exit step {} failed: {}", step_name(step), done.error());
      }
    } catch (const std::exception& e) {
      log()->error("exit step {} failed: {}", step_name(step), e.what());
    } catch (...) {
      log()->error("exit step {} failed", step_name(step));
    }
  }
}

void Lifecycle::run_exit_requested(App& app) const {
  run_each(app, kExitRequested);
}

void Lifecycle::run_exit(App& app) const {
  run_each(app, kExit);
}

void Lifecycle::run_tray_quit(App& app) const {
  run_each(app, kTrayQuit);
}

}  // namespace velmora::app
