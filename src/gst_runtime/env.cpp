// getenv/setenv wrappers with the write guards: GStreamer initialised, environment closed.
#include "gst_runtime/env.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include <gst/gst.h>

#include "base/utf8.h"
#include "gst_runtime/log.h"

namespace velmora::gst {

namespace {

std::atomic<bool> g_initialised{false};
std::atomic<bool> g_closed{false};
std::atomic<std::size_t> g_refused{0};

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !base::is_valid_utf8(value)) {
    return std::nullopt;
  }
  return std::string(value);
}

bool env_present(const char* name) {
  return std::getenv(name) != nullptr;
}

bool set_env(const char* name, std::string_view value) {
  const char* current = std::getenv(name);
  if (current != nullptr && std::string_view(current) == value) {
    return true;
  }
  if (g_closed.load()) {
    ++g_refused;
    runtime_log()->error("environment closed to writes once other threads run; {} left unchanged",
                         name);
    return false;
  }
  if (g_initialised.load() || gst_is_initialized()) {
    runtime_log()->debug("GStreamer already initialised; leaving {} unchanged", name);
    return false;
  }
  return ::setenv(name, std::string(value).c_str(), 1) == 0;
}

void note_gstreamer_initialised() {
  g_initialised.store(true);
}

bool gstreamer_initialised() {
  return g_initialised.load();
}

void close_environment_writes() {
  g_closed.store(true);
}

bool environment_writes_closed() {
  return g_closed.load();
}

std::size_t refused_environment_writes() {
  return g_refused.load();
}

void reset_env_guard_for_testing() {
  g_initialised.store(false);
  g_closed.store(false);
  g_refused.store(0);
}

}  // namespace velmora::gst
