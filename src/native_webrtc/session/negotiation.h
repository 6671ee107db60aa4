// The offering side of the exchange: webrtcbin's "on-negotiation-needed" asks for the one
// offer, each "on-ice-candidate" goes to the page, and a fallback forces the offer when the
// signal has not come 800 ms after the start.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "native_webrtc/clock.h"

typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::native_webrtc {

struct NativeWebRTCState;

inline constexpr std::chrono::milliseconds kNegotiationTimeout{800};

// Signal bodies; they run on webrtcbin's threads and do not consult `running`.
void on_negotiation_needed(NativeWebRTCState& state, GstElement* webrtcbin);
void on_ice_candidate(NativeWebRTCState& state,
                      std::uint32_t sdp_m_line_index,
                      std::string_view candidate);

// Connects "on-negotiation-needed", "pad-added" and "on-ice-candidate", in that order; the
// connections live as long as the element.
void connect_webrtcbin_signals(NativeWebRTCState& state, GstElement* webrtcbin);

// Waits until 800 ms after `armed_at` on the state's clock (a manual clock moves it), then asks
// for the offer when the session runs, no negotiation signal came and no offer exists. Once
// per start.
boost::asio::awaitable<void> run_negotiation_timeout_fallback(NativeWebRTCState& state,
                                                              Monotonic armed_at);

// Spawns the fallback on the shared runtime, armed now.
void spawn_negotiation_timeout_fallback(NativeWebRTCState& state);

}  // namespace velmora::native_webrtc
