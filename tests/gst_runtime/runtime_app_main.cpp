// A small program that runs the GStreamer start-up as the application does, for tests that
// need fresh processes: "--gst-scan-only" is the scan child, "start" settles the environment,
// then configures and initialises on another thread, asks for the cache generation and waits
// for its outcome, and last prints how many environment writes came too late. Log lines go to
// stdout.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <spdlog/sinks/base_sink.h>

#include "gst_runtime/env.h"
#include "gst_runtime/registry_cache.h"
#include "gst_runtime/scan_child.h"
#include "gst_runtime/startup.h"
#include "logging/logging.h"

namespace {

class PrintSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  bool wait_for_any(std::initializer_list<const char*> parts, std::chrono::seconds limit) {
    std::unique_lock lock(seen_mutex_);
    return cv_.wait_for(lock, limit, [&] {
      for (const char* p : parts) {
        if (seen_.find(p) != std::string::npos) {
          return true;
        }
      }
      return false;
    });
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line(msg.payload.data(), msg.payload.size());
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    {
      std::lock_guard lock(seen_mutex_);
      seen_ += line + "\n";
    }
    cv_.notify_all();
  }

  void flush_() override {}

private:
  std::mutex seen_mutex_;
  std::condition_variable cv_;
  std::string seen_;
};

}  // namespace

int main(int argc, char** argv) {
  if (velmora::gst::is_scan_only_invocation(argc, argv)) {
    return velmora::gst::run_gst_scan_only_child(argc, argv);
  }
  auto sink = std::make_shared<PrintSink>();
  velmora::logging::install_sinks({sink}, spdlog::level::debug);
  const char* resource = std::getenv("VELMORA_TEST_RESOURCE_DIR");
  velmora::gst::ResourceDirFn resource_dir =
      [resource]() -> std::expected<std::filesystem::path, std::string> {
    if (resource != nullptr) {
      return std::filesystem::path(resource);
    }
    return velmora::gst::default_resource_dir();
  };
  velmora::gst::settle_gstreamer_environment(resource_dir);
  // As the prewarm thread does, once the process has other threads.
  std::optional<velmora::gst::ConfigureAndInitResult> result;
  std::thread user([&] { result = velmora::gst::configure_and_init_gstreamer(resource_dir); });
  user.join();
  if (!result->init) {
    return 3;
  }
  velmora::gst::spawn_registry_cache_thread(result->report);
  if (velmora::gst::registry_generation_running()) {
    sink->wait_for_any({"[GstRegistry] 后台生成完成", "[GstRegistry] 后台生成失败"},
                       std::chrono::seconds(200));
  }
  std::printf("refused environment writes: %zu\n", velmora::gst::refused_environment_writes());
  return 0;
}
