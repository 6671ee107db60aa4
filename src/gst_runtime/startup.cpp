// The start-up lock orders every environment write and the initialisation, so GStreamer never
// reads an environment that another thread is changing. In the application every write is
// made by settle_gstreamer_environment, before any other thread exists.
#include "gst_runtime/startup.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "gst_runtime/env.h"
#include "gst_runtime/log.h"
#include "gst_runtime/registry_cache.h"
#include "gst_runtime/runtime_threads.h"
#include "platform/gst_elements/gst_elements.h"
#include "records/app_paths.h"

namespace velmora::gst {

namespace fs = std::filesystem;

namespace {

constexpr const char* kQueuedConfigure =
    "[GStreamer][Init] 配置请求排队等待（启动锁被其它线程占用）";
constexpr const char* kQueuedInit = "[GStreamer][Init] 启动锁已被其它线程占用，本次调用将排队等待";
constexpr const char* kQueuedBoth =
    "[GStreamer][Init] 配置+初始化请求排队等待（启动锁被其它线程占用）";
constexpr const char* kDefaultDebugLevel = "GST_PLUGIN_LOADING:5,GST_REGISTRY:5";

std::expected<void, std::string> real_gst_init() {
  base::GErrorPtr error;
  if (gst_init_check(nullptr, nullptr, base::out_ptr(error))) {
    return {};
  }
  return std::unexpected(base::error_text(error, "unknown error"));
}

void real_after_success() {
  note_gstreamer_initialised();
  apply_pending_debug_logging();
  if (!gst_elements::register_stand_in_elements()) {
    runtime_log()->warn("[GStreamer][Init] stand-in capture elements could not be registered");
  }
  verify_registry_cache_elements();
  // A process without its main loop cannot finish GStreamer promises: treat as fatal, unless
  // the process is ending and has stopped its GStreamer threads already.
  if (auto started = start_glib_main_loop(runtime_threads());
      !started && !runtime_threads().is_stopping()) {
    std::fprintf(stderr, "fatal: cannot start the GLib main loop thread: %s\n",
                 started.error().c_str());
    std::abort();
  }
}

bool debug_switch_on(const std::optional<fs::path>& log_dir) {
  if (auto v = env_text("VELMORA_GST_DEBUG")) {
    std::string lower = *v;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (*v == "1" || lower == "true") {
      return true;
    }
  }
  if (!log_dir) {
    return false;
  }
  std::error_code ec;
  return fs::is_regular_file(*log_dir / "gst-plugin-loading.flag", ec);
}

}  // namespace

StartupDeps default_startup_deps() {
  StartupDeps deps;
  deps.init_library = real_gst_init;
  deps.after_success = real_after_success;
  // Woken by the exit, so the watchdog does not hold it up for a tick.
  deps.sleep_for = [](std::chrono::milliseconds d) {
    runtime_threads().wait_for(d);
  };
  deps.now = [] {
    return std::chrono::steady_clock::now();
  };
  deps.log_dir = [] {
    return paths::log_dir();
  };
  return deps;
}

std::unique_lock<std::mutex> GstStartup::take_lock(const char* queued_notice) {
  std::unique_lock<std::mutex> lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) {
    runtime_log()->warn(queued_notice);
    lock.lock();
  }
  return lock;
}

json::Value GstStartup::configure_from_resources(const ResourceDirFn& resource_dir) {
  auto dir = resource_dir();
  if (!dir) {
    return {{"mode", "resource_dir_unavailable"}};
  }
  json::Value report = setup_gstreamer_env(*dir);
  apply_registry_cache(report);
  return report;
}

json::Value GstStartup::configure_gstreamer_runtime(const ResourceDirFn& resource_dir) {
  auto lock = take_lock(kQueuedConfigure);
  return configure_from_resources(resource_dir);
}

std::expected<void, std::string> GstStartup::init_gstreamer_once() {
  auto lock = take_lock(kQueuedInit);
  return run_once_locked();
}

ConfigureAndInitResult GstStartup::configure_and_init_gstreamer(const ResourceDirFn& resource_dir) {
  auto lock = take_lock(kQueuedBoth);
  json::Value report = configure_from_resources(resource_dir);
  return {std::move(report), run_once_locked()};
}

std::expected<void, std::string> GstStartup::run_once_locked() {
  if (once_ == Once::not_run) {
    init_gstreamer_runtime();
    once_ = Once::done;
  }
  return outcome_;
}

void GstStartup::settle_environment(const ResourceDirFn& resource_dir) {
  auto lock = take_lock(kQueuedConfigure);
  configure_from_resources(resource_dir);
  plugin_debug_ = plan_plugin_loading_debug();
  plugin_debug_settled_ = true;
}

std::optional<GstStartup::PluginDebug> GstStartup::plan_plugin_loading_debug() {
  if (env_present("GST_DEBUG")) {
    return std::nullopt;
  }
  std::optional<fs::path> log_dir;
  if (auto dir = deps_.log_dir()) {
    log_dir = *dir;
  }
  if (!debug_switch_on(log_dir)) {
    return std::nullopt;
  }
  fs::path output;
  if (auto file = env_text("VELMORA_GST_DEBUG_FILE")) {
    output = *file;
  } else if (log_dir) {
    output = *log_dir / "gstreamer_plugin_loading.log";
  } else {
    output = paths::temp_dir() / "gstreamer_plugin_loading.log";
  }
  if (output.has_parent_path()) {
    (void)paths::make_private_dir(output.parent_path());
  }
  prepare_debug_log_file(output);
  std::string level = env_text("VELMORA_GST_DEBUG_LEVEL").value_or(kDefaultDebugLevel);
  set_env("GST_DEBUG", level);
  set_env("GST_DEBUG_NO_COLOR", "1");
  set_env("GST_DEBUG_FILE", output.string());
  return PluginDebug{level, output};
}

void GstStartup::init_gstreamer_runtime() {
  auto log = runtime_log();
  const auto started = deps_.now();
  // Settled before the first thread, the variables are in place already; the switch is
  // reported here either way.
  if (!plugin_debug_settled_) {
    plugin_debug_ = plan_plugin_loading_debug();
  }
  if (plugin_debug_) {
    log->info("[GStreamer][Init] 已开启插件加载调试（GST_DEBUG={}），输出: {}",
              plugin_debug_->level, plugin_debug_->output.string());
  }
  if (log->should_log(spdlog::level::info)) {
    log->info("[GStreamer][Init] begin | {}", describe_gstreamer_env());
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  base::ThreadGroup& threads = threads_ != nullptr ? *threads_ : runtime_threads();
  auto watchdog = threads.start(
      "gst-init-watchdog", [stop, deps = deps_] { run_gst_init_watchdog(stop, deps); },
      [stop] { stop->store(true); });
  if (!watchdog) {
    log->warn("[GStreamer][Init] 看门狗线程创建失败: {}", watchdog.error());
  }
  auto result = deps_.init_library();
  stop->store(true);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deps_.now() - started).count();
  if (!result) {
    log->error("Failed to initialize GStreamer after {}ms: {}", ms, result.error());
    outcome_ = std::unexpected(result.error());
    return;
  }
  log->info("GStreamer initialized successfully. ({}ms)", ms);
  outcome_ = {};
  deps_.after_success();
}

void run_gst_init_watchdog(const std::shared_ptr<std::atomic<bool>>& stop,
                           const StartupDeps& deps) {
  auto log = runtime_log();
  const auto started = deps.now();
  while (true) {
    deps.sleep_for(deps.watchdog_tick);
    if (stop->load()) {
      return;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(deps.now() - started);
    if (log->should_log(spdlog::level::warn)) {
      log->warn("[GStreamer][Init] 已阻塞 {}ms 仍未返回 | {}", elapsed.count(),
                log_plugin_scan_status());
    }
    if (elapsed > deps.watchdog_give_up) {
      log->warn("[GStreamer][Init] 阻塞超过 180s，停止打点（初始化线程仍未返回）");
      return;
    }
  }
}

GstStartup& startup() {
  static GstStartup* instance = new GstStartup(default_startup_deps());  // lives until exit
  return *instance;
}

json::Value configure_gstreamer_runtime(const ResourceDirFn& resource_dir) {
  return startup().configure_gstreamer_runtime(resource_dir);
}

std::expected<void, std::string> init_gstreamer_once() {
  return startup().init_gstreamer_once();
}

ConfigureAndInitResult configure_and_init_gstreamer(const ResourceDirFn& resource_dir) {
  return startup().configure_and_init_gstreamer(resource_dir);
}

void settle_gstreamer_environment(const ResourceDirFn& resource_dir) {
  startup().settle_environment(resource_dir);
  close_environment_writes();
}

}  // namespace velmora::gst
