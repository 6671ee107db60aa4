// The process-wide GStreamer start-up lock, the configuration step that runs under it and the
// one-time initialisation with its watchdog and GLib main-loop threads (see runtime_threads.h).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/thread_group.h"
#include "gst_runtime/debug_logging.h"
#include "gst_runtime/runtime_env.h"
#include "records/json/value.h"

namespace velmora::gst {

// Everything the start-up touches outside itself; tests replace parts.
struct StartupDeps {
  // The library initialisation (gst_init_check); the error is GStreamer's message.
  std::function<std::expected<void, std::string>()> init_library;
  // Runs after a successful initialisation: our elements, the cache self-check, the main loop.
  std::function<void()> after_success;
  std::function<void(std::chrono::milliseconds)> sleep_for;
  std::function<std::chrono::steady_clock::time_point()> now;
  LogDirFn log_dir;
  std::chrono::milliseconds watchdog_tick{5000};
  std::chrono::milliseconds watchdog_give_up{180000};
};

StartupDeps default_startup_deps();

struct ConfigureAndInitResult {
  json::Value report;
  std::expected<void, std::string> init;
};

class GstStartup {
public:
  // The watchdog runs in `threads`; null: the process's GStreamer threads.
  explicit GstStartup(StartupDeps deps, base::ThreadGroup* threads = nullptr)
      : deps_(std::move(deps)), threads_(threads) {}

  // Configuration only; any number of times, before or after the initialisation.
  json::Value configure_gstreamer_runtime(const ResourceDirFn& resource_dir);

  // The process's one initialisation attempt, made by this call or an earlier one. Its outcome
  // is final: after a failure callers must not use GStreamer.
  std::expected<void, std::string> init_gstreamer_once();

  // Configuration, then the initialisation, in one hold of the lock.
  ConfigureAndInitResult configure_and_init_gstreamer(const ResourceDirFn& resource_dir);

  // Every variable the configuration and the initialisation's plug-in loading debug would write,
  // written now; later configurations then find them in place and change nothing.
  void settle_environment(const ResourceDirFn& resource_dir);

private:
  enum class Once { not_run, done };

  struct PluginDebug {
    std::string level;
    std::filesystem::path output;
  };

  std::unique_lock<std::mutex> take_lock(const char* queued_notice);
  json::Value configure_from_resources(const ResourceDirFn& resource_dir);
  std::expected<void, std::string> run_once_locked();
  void init_gstreamer_runtime();
  // Decides the plug-in loading debug and writes its variables; nothing when it is off.
  std::optional<PluginDebug> plan_plugin_loading_debug();

  StartupDeps deps_;
  base::ThreadGroup* threads_;
  std::mutex lock_;
  Once once_ = Once::not_run;
  std::expected<void, std::string> outcome_;
  bool plugin_debug_settled_ = false;
  std::optional<PluginDebug> plugin_debug_;
};

// The process's start-up (real GStreamer).
GstStartup& startup();

json::Value configure_gstreamer_runtime(const ResourceDirFn& resource_dir = default_resource_dir);
std::expected<void, std::string> init_gstreamer_once();
ConfigureAndInitResult
configure_and_init_gstreamer(const ResourceDirFn& resource_dir = default_resource_dir);

// Writes every variable GStreamer's start needs, then closes the environment to writes (see
// env.h): no setenv runs once other threads may read the environment. The process's main
// thread, before it starts any other thread (logging configured first, for the lines).
void settle_gstreamer_environment(const ResourceDirFn& resource_dir = default_resource_dir);

// Body of the thread "gst-init-watchdog".
void run_gst_init_watchdog(const std::shared_ptr<std::atomic<bool>>& stop, const StartupDeps& deps);

}  // namespace velmora::gst
