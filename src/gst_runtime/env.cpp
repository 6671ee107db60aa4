// getenv/setenv wrappers with the write guard.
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

void reset_env_guard_for_testing() {
  g_initialised.store(false);
}

}  // namespace velmora::gst
