// The offer side's signal handlers and the negotiation fallback.
#include "native_webrtc/session/negotiation.h"

namespace velmora::native_webrtc {

void on_negotiation_needed(NativeWebRTCState& state, GstElement* webrtcbin) {
  (void)state;
  (void)webrtcbin;
}

void on_ice_candidate(NativeWebRTCState& state,
                      std::uint32_t sdp_m_line_index,
                      std::string_view candidate) {
  (void)state;
  (void)sdp_m_line_index;
  (void)candidate;
}

void connect_webrtcbin_signals(NativeWebRTCState& state, GstElement* webrtcbin) {
  (void)state;
  (void)webrtcbin;
}

boost::asio::awaitable<void> run_negotiation_timeout_fallback(NativeWebRTCState& state) {
  (void)state;
  co_return;
}

void spawn_negotiation_timeout_fallback(NativeWebRTCState& state) {
  (void)state;
}

}  // namespace velmora::native_webrtc
