// The offer side's signal handlers and the negotiation fallback.
#include "native_webrtc/session/negotiation.h"

#include <exception>
#include <string>

#include <gst/gst.h>

#include "native_webrtc/log.h"
#include "native_webrtc/session/session_handlers.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

void on_negotiation_needed_signal(GstElement* webrtcbin, gpointer user_data) {
  on_negotiation_needed(*static_cast<NativeWebRTCState*>(user_data), webrtcbin);
}

void on_ice_candidate_signal(GstElement* /*webrtcbin*/,
                             guint sdp_m_line_index,
                             gchar* candidate,
                             gpointer user_data) {
  on_ice_candidate(*static_cast<NativeWebRTCState*>(user_data), sdp_m_line_index,
                   candidate != nullptr ? std::string_view(candidate) : std::string_view());
}

void on_sink_pad_added_signal(GstElement* webrtcbin, GstPad* pad, gpointer /*data*/) {
  on_sink_pad_added(webrtcbin, pad);
}

json::Value optional_json(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

void on_negotiation_needed(NativeWebRTCState& state, GstElement* webrtcbin) {
  note_negotiation_needed(state);
  push_recent_event(state, "negotiation_needed", "webrtcbin emitted on-negotiation-needed",
                    json::Value::object());
  request_native_offer(state, webrtcbin, "signal:on-negotiation-needed");
}

void on_ice_candidate(NativeWebRTCState& state,
                      std::uint32_t sdp_m_line_index,
                      std::string_view candidate) {
  auto type = parse_candidate_type(candidate);
  note_local_candidate(state, type);
  push_recent_event(state, "local_ice_candidate", "Local ICE candidate emitted",
                    {{"sdp_m_line_index", sdp_m_line_index},
                     {"candidate_type", optional_json(type)},
                     {"candidate_address", optional_json(parse_candidate_address(candidate))}});
  emit_quietly(state, "native-webrtc-candidate",
               {{"candidate", std::string(candidate)},
                {"sdpMLineIndex", sdp_m_line_index},
                {"sdpMid", std::to_string(sdp_m_line_index)}});
}

void connect_webrtcbin_signals(NativeWebRTCState& state, GstElement* webrtcbin) {
  // The state lives as long as the application, so the connections hold it unowned.
  g_signal_connect(webrtcbin, "on-negotiation-needed", G_CALLBACK(on_negotiation_needed_signal),
                   &state);
  g_signal_connect(webrtcbin, "pad-added", G_CALLBACK(on_sink_pad_added_signal), nullptr);
  watch_existing_sink_pads(webrtcbin);
  g_signal_connect(webrtcbin, "on-ice-candidate", G_CALLBACK(on_ice_candidate_signal), &state);
}

boost::asio::awaitable<void> run_negotiation_timeout_fallback(NativeWebRTCState& state,
                                                              Monotonic armed_at) {
  co_await wait_on_state_clock(state, armed_at + kNegotiationTimeout);
  bool running = false;
  if (auto held = state.running.lock()) {
    running = **held;
  }
  std::uint32_t needed_count = 0;
  bool offer_created = false;
  {
    auto record = state.debug_snapshot.lock();
    if (!record) {
      co_return;
    }
    needed_count = (*record)->negotiation.negotiation_needed_count;
    offer_created = (*record)->negotiation.offer_created_at.has_value();
  }
  if (!running || needed_count != 0 || offer_created) {
    co_return;
  }
  const auto timeout_ms = static_cast<std::uint64_t>(kNegotiationTimeout.count());
  native_log()->warn("[Native WebRTC] negotiation-needed did not arrive within {}ms, forcing "
                     "create-offer",
                     timeout_ms);
  push_recent_event(state, "negotiation_timeout",
                    "Negotiation timeout fallback triggered create-offer",
                    {{"timeout_ms", timeout_ms}});
  auto webrtcbin = take_ref(state.webrtcbin);
  if (!webrtcbin) {
    push_recent_event(state, "negotiation_timeout_skipped",
                      "Negotiation timeout fallback could not access webrtcbin",
                      {{"timeout_ms", timeout_ms}});
    co_return;
  }
  request_native_offer(state, webrtcbin.get(), "timeout:missing-negotiation-needed");
}

void spawn_negotiation_timeout_fallback(NativeWebRTCState& state) {
  if (!state.deps.spawn) {
    return;
  }
  // The wait counts from here, not from the task's first run on a worker.
  state.deps.spawn(run_negotiation_timeout_fallback(state, state.clock.monotonic_now()),
                   "native-webrtc-negotiation-fallback");
}

}  // namespace velmora::native_webrtc
