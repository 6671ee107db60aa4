// The start job and the answer, candidate and stop bodies.
#include "native_webrtc/session/session.h"

#include "diagnostics/context.h"
#include "diagnostics/debug_settings.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

SessionDeps default_session_deps() {
  return {.runtime_debug_config = [] {
    return diagnostics::load_runtime_debug_config(diagnostics::default_context());
  }};
}

std::string make_session_id(const std::string& utc_now, const records::NativeWebRTCConfig& config) {
  return utc_now + "-" + std::to_string(config.width) + "x" + std::to_string(config.height) + "-" +
         std::to_string(config.framerate) + "fps-" + std::to_string(config.bitrate_kbps) + "kbps";
}

std::uint32_t make_even(std::uint32_t value) {
  if (value < 3) {
    return 2;
  }
  return value - value % 2;
}

std::expected<void, std::string> start_native_webrtc(NativeWebRTCState& /*state*/,
                                                     const SessionDeps& /*deps*/,
                                                     records::NativeWebRTCConfig /*request*/) {
  return std::unexpected(std::string("start_native_webrtc is not available in this build"));
}

std::expected<void, std::string> set_native_webrtc_answer(NativeWebRTCState& /*state*/,
                                                          const std::string& /*sdp*/) {
  return std::unexpected(std::string("Native WebRTC is not running"));
}

std::expected<void, std::string> add_native_webrtc_candidate(NativeWebRTCState& /*state*/,
                                                             const std::string& /*candidate*/,
                                                             std::int32_t /*index*/,
                                                             const std::string& /*mid*/) {
  return std::unexpected(std::string("Native WebRTC is not running"));
}

void stop_native_webrtc(NativeWebRTCState& /*state*/) {
}

}  // namespace velmora::native_webrtc
