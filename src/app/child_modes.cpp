// Child-process mode selection.
#include "app/child_modes.h"

#include <cstdio>

namespace velmora::app {

bool is_gst_scan_only(std::span<const char* const> args) {
  for (const char* arg : args) {
    if (arg != nullptr && std::string_view(arg) == "--gst-scan-only") {
      return true;
    }
  }
  return false;
}

bool is_native_webrtc_probe(const char* probe_mode_value) {
  return probe_mode_value != nullptr && std::string_view(probe_mode_value) == "1";
}

ChildModeWork default_child_mode_work() {
  // Until the GStreamer runtime and the native sender are linked, each mode reports that it
  // cannot run here and fails, so a parent never mistakes it for success.
  return {
      .gst_scan_only =
          [] {
            std::fputs(
                "gst-scan-only: the GStreamer registry scan is not available in this build\n",
                stderr);
            return 2;
          },
      .native_webrtc_probe =
          [] {
            std::fputs("native-webrtc-probe: the compatibility probe is not available in this "
                       "build\n",
                       stderr);
            return 2;
          },
  };
}

std::optional<int> run_child_mode(std::span<const char* const> args,
                                  const char* probe_mode_value,
                                  const ChildModeWork& work) {
  if (is_gst_scan_only(args)) {
    return work.gst_scan_only();
  }
  if (is_native_webrtc_probe(probe_mode_value)) {
    return work.native_webrtc_probe();
  }
  return std::nullopt;
}

}  // namespace velmora::app
