// The prewarm thread runs the same configuration and initialisation every GStreamer user runs
// first; whoever comes first does the work under the start-up lock.
#include "gst_runtime/prewarm.h"

#include <chrono>
#include <system_error>

#include "gst_runtime/registry_cache.h"
#include "gst_runtime/startup.h"
#include "logging/logging.h"

namespace velmora::gst {

namespace {

auto log() {
  static auto logger = logging::get("velmoracast_desktop::rtsp");
  return logger;
}

void configure_and_init() {
  auto result = configure_and_init_gstreamer();
  spawn_registry_cache_thread(result.report);
}

void run_gstreamer_prewarm(const std::function<void()>& work) {
  pthread_setname_np(pthread_self(), "gst-prewarm");
  auto start = std::chrono::steady_clock::now();
  log()->info("[GStreamer][Prewarm] begin");
  work();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  log()->info("[GStreamer][Prewarm] finished in {}ms", elapsed.count());
}

}  // namespace

Prewarm::Prewarm(std::function<void()> work)
    : work_(work ? std::move(work) : std::function<void()>(configure_and_init)) {
}

Prewarm::~Prewarm() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) {
    thread_.join();
  }
}

void Prewarm::request() {
  if (started_.exchange(true)) {
    log()->info("[GStreamer][Prewarm] already started, skip");
    return;
  }
  std::lock_guard lock(mutex_);
  try {
    thread_ = std::thread(run_gstreamer_prewarm, work_);
  } catch (const std::system_error& e) {
    started_.store(false);
    log()->warn("[GStreamer][Prewarm] spawn thread failed: {}", e.what());
  }
}

}  // namespace velmora::gst
