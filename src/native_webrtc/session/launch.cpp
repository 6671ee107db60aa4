// Launch and wiring of the session's pipeline.
#include "native_webrtc/session/launch.h"

#include <algorithm>
#include <cstdint>

namespace velmora::native_webrtc {

double launch_pacing_rate_bps(std::uint32_t bitrate_kbps) {
  std::uint64_t sum = std::min<std::uint64_t>(std::uint64_t{bitrate_kbps} + 300, UINT32_MAX);
  return 1.5 * static_cast<double>(sum) * 1000.0;
}

std::expected<base::GstPtr<GstElement>, LaunchFailure>
parse_launch_guarded(const std::string& pipeline_str) {
  (void)pipeline_str;
  return std::unexpected(LaunchFailure{.panicked = false, .message = "not built yet"});
}

std::expected<void, std::string>
launch_native_pipeline(NativeWebRTCState& state, LaunchPlan plan, bool& running) {
  (void)state;
  (void)plan;
  running = false;
  return std::unexpected(std::string("not built yet"));
}

}  // namespace velmora::native_webrtc
