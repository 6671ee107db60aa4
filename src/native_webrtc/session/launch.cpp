// The launch and wiring; until they land every start ends here.
#include "native_webrtc/session/session.h"

namespace velmora::native_webrtc {

std::expected<void, std::string>
launch_native_pipeline(NativeWebRTCState& /*state*/, bool& running, LaunchPlan /*plan*/) {
  running = false;
  return std::unexpected(std::string("Native WebRTC pipeline launch is not built"));
}

}  // namespace velmora::native_webrtc
