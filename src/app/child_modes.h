// The two child-process modes the application starts its own executable in: the GStreamer
// registry scan and the native WebRTC compatibility probe. A mode that applies ends the process.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::app {

// Any argument, the program path included, exactly "--gst-scan-only".
bool is_gst_scan_only(std::span<const char* const> args);

// QZ_NATIVE_WEBRTC_PROBE_MODE present with the exact value "1".
bool is_native_webrtc_probe(const char* probe_mode_value);

// The work of each mode, answering the process's exit code.
struct ChildModeWork {
  std::function<int()> gst_scan_only;
  std::function<int()> native_webrtc_probe;
};

// The work of each mode as the shell alone can do it: each mode reports that it is not available
// and fails; the program swaps in the modes it links.
ChildModeWork default_child_mode_work();

// Checks the modes in order (the scan wins over the probe) and runs the one that applies;
// answers its exit code, or nothing when the process runs the application.
std::optional<int> run_child_mode(std::span<const char* const> args,
                                  const char* probe_mode_value,
                                  const ChildModeWork& work);

}  // namespace velmora::app
