// getenv/setenv wrappers with the write guard.
#include "gst_registry_cache/env.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include <gst/gst.h>

#include "gst_registry_cache/log.h"

namespace velmora::gst {

namespace {

std::atomic<bool> g_initialised{false};

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    if (len == 0 || i + len > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) {
        return false;
      }
    }
    i += len;
  }
  return true;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) {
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
