// Debug output set-up and the scan status line.
#include "gst_runtime/debug_logging.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include <gst/gst.h>
#include <unistd.h>

#include "gst_runtime/env.h"
#include "gst_runtime/log.h"
#include "gst_runtime/runtime_env.h"
#include "platform/host_query/host_query.h"
#include "records/app_paths.h"

namespace velmora::gst {

namespace fs = std::filesystem;

namespace {

// After initialisation GStreamer no longer reads GST_DEBUG_FILE: send its default log
// function to our file instead. The file stays open for the process's life.
void redirect_debug_output(const fs::path& file) {
  static std::mutex mutex;
  static FILE* current = nullptr;
  std::lock_guard lock(mutex);
  int fd = paths::open_private_file(file, paths::PrivateOpen::append);
  if (fd < 0) {
    return;
  }
  FILE* out = ::fdopen(fd, "a");
  if (out == nullptr) {
    ::close(fd);
    return;
  }
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_add_log_function(gst_debug_log_default, out, nullptr);
  if (current != nullptr) {
    std::fclose(current);
  }
  current = out;
}

// Settings asked for once the environment was closed and before GStreamer started; the start
// hands them over through the debug API (apply_pending_debug_logging).
struct PendingDebug {
  std::string debug;
  fs::path file;
};

std::mutex g_pending_mutex;
std::optional<PendingDebug> g_pending;

void apply_debug_settings(const std::string& debug, const fs::path& file) {
  gst_debug_set_threshold_from_string(debug.c_str(), TRUE);
  gst_debug_set_colored(FALSE);
  redirect_debug_output(file);
}

std::optional<std::string> pending_debug_level() {
  std::lock_guard lock(g_pending_mutex);
  return g_pending ? std::optional<std::string>(g_pending->debug) : std::nullopt;
}

std::string collapse_lines(const std::string& text) {
  std::string out = text;
  for (auto& c : out) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  auto b = out.find_first_not_of(" \t");
  if (b == std::string::npos) {
    return {};
  }
  auto e = out.find_last_not_of(" \t");
  return out.substr(b, e - b + 1);
}

}  // namespace

json::Value configure_gst_debug_logging(const LogDirFn& log_dir, bool sender_verbose_logs) {
  auto dir = log_dir();
  if (!dir) {
    return {{"mode", "log_dir_unavailable"}};
  }
  std::error_code ec = paths::make_private_dir(*dir);
  if (ec) {
    return {
        {"mode", "create_log_dir_failed"}, {"log_dir", path_text(*dir)}, {"error", ec.message()}};
  }
  std::string debug =
      env_text("GST_DEBUG")
          .or_else(pending_debug_level)
          .value_or(sender_verbose_logs ? kSenderDebugVerbose : kSenderDebugDefault);
  fs::path file = *dir / "gstreamer_native_debug.log";
  fs::path dot_dir = *dir / "gstreamer_dot";
  ec = paths::make_private_dir(dot_dir);
  bool dot_ok = !ec && fs::is_directory(dot_dir, ec);
  if (gst_is_initialized()) {
    apply_debug_settings(debug, file);
  } else if (!environment_writes_closed()) {
    set_env("GST_DEBUG", debug);
    set_env("GST_DEBUG_NO_COLOR", "1");
    set_env("GST_DEBUG_FILE", file.string());
    prepare_debug_log_file(file);
    if (dot_ok) {
      set_env("GST_DEBUG_DUMP_DOT_DIR", dot_dir.string());
    }
  } else {
    // Other threads may read the environment now. The graph-dump folder has no API: GStreamer
    // reads it only from the environment when it starts, so a closed one goes without it.
    {
      std::lock_guard lock(g_pending_mutex);
      g_pending = PendingDebug{debug, file};
    }
    apply_pending_debug_logging();  // GStreamer may have started meanwhile
  }
  runtime_log()->info("Configured GStreamer debug logging: GST_DEBUG={} GST_DEBUG_FILE={}", debug,
                      file.string());
  return {{"mode", "enabled"},
          {"log_file", path_text(file)},
          {"dot_dir", path_text(dot_dir)},
          {"gst_debug", debug},
          {"sender_verbose_logs", sender_verbose_logs}};
}

void prepare_debug_log_file(const fs::path& file) {
  int fd = paths::open_private_file(file, paths::PrivateOpen::append);
  if (fd >= 0) {
    ::close(fd);
  }
}

void apply_pending_debug_logging() {
  std::lock_guard lock(g_pending_mutex);
  if (g_pending && gst_is_initialized()) {
    apply_debug_settings(g_pending->debug, g_pending->file);
    g_pending.reset();
  }
}

std::string log_plugin_scan_status() {
  std::string scanners;
  auto listed = host_query::host().list_processes("gst-plugin-scanner");
  if (!listed) {
    scanners = "query_failed: " + listed.error();
  } else {
    std::string text = collapse_lines(*listed);
    scanners = text.empty() || text.find("INFO: No tasks") != std::string::npos ? "none" : text;
  }

  std::vector<fs::path> candidates;
  if (auto reg = env_text("GST_REGISTRY_1_0")) {
    candidates.emplace_back(*reg);
  }
  // GStreamer's own default registry location on Linux.
  if (auto cache = env_text("XDG_CACHE_HOME"); cache && !cache->empty() && (*cache)[0] == '/') {
    candidates.push_back(fs::path(*cache) / "gstreamer-1.0" / "registry.x86_64.bin");
  } else if (auto home = env_text("HOME"); home && !home->empty()) {
    candidates.push_back(fs::path(*home) / ".cache" / "gstreamer-1.0" / "registry.x86_64.bin");
  }
  std::string registry = "not_found";
  for (const auto& c : candidates) {
    std::error_code ec;
    auto size = fs::file_size(c, ec);
    if (ec) {
      continue;
    }
    auto mtime = fs::last_write_time(c, ec);
    if (ec) {
      continue;
    }
    auto age =
        std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - mtime)
            .count();
    registry = c.string() + " (" + std::to_string(size) + " bytes, modified " +
               std::to_string(age < 0 ? 0 : age) + "s ago)";
    break;
  }
  return describe_gstreamer_env() + " | plugin_scanner=[" + scanners + "] | registry=" + registry;
}

}  // namespace velmora::gst
