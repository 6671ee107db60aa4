// Encoder bitrate control of a running session: every change goes through
// apply_encoder_bitrate (clamped to the session's limits, written to "selected_encoder",
// recorded in the state and the session record); the tiered backoff after congestion; the
// once-a-minute telemetry snapshot. Bitrates are kbps, written to the encoder unconverted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <gst/gst.h>

#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// Starts a session's group: no statistics, no receiver issues, adjusted now, the limits from
// the session, floor 800 and the encoder maximum startup + 300.
void reset_bitrate_adaptation(NativeWebRTCState& state,
                              std::uint32_t requested_bitrate_kbps,
                              std::uint32_t startup_bitrate_kbps,
                              std::uint32_t requested_width,
                              std::uint32_t requested_height,
                              std::uint32_t startup_width,
                              std::uint32_t startup_height,
                              std::uint32_t max_allowed_bitrate_kbps);

// True when the element has a writable property of that name that takes the value (another
// numeric type gets it converted; a value outside the property's range is not written).
bool set_uint_property(GstElement* element, const char* name, std::uint32_t value);

// Clamps the target into [floor (at least 1), max(max allowed, floor)], writes "bitrate" and
// "max-bitrate" of "selected_encoder" and records the change. Nothing when the pipeline has no
// "selected_encoder" or the group's lock is poisoned. Any thread; no lock held while the
// encoder is written or events go out.
std::optional<json::Value> apply_encoder_bitrate(NativeWebRTCState& state,
                                                 GstElement* pipeline,
                                                 std::string_view reason,
                                                 std::uint32_t target_kbps,
                                                 std::string_view stage,
                                                 std::string_view message,
                                                 std::string_view debug_location,
                                                 std::string_view debug_message);

// The emergency step down by tiers from the learned ceiling; at the floor a "skipped" record.
std::optional<json::Value> apply_tiered_bitrate_backoff(NativeWebRTCState& state,
                                                        GstElement* pipeline,
                                                        std::string_view reason);

// At most one snapshot per 60 s of the group, the encoder and the caps filters, with the
// monitor's samples of one tick (its window is 2000 ms).
void log_minute_bitrate_telemetry(NativeWebRTCState& state,
                                  GstElement* pipeline,
                                  std::int64_t queue_time_ns,
                                  std::int64_t queue_buffers,
                                  std::uint64_t preenc_frames_delta,
                                  std::uint64_t rtp_buffers_delta,
                                  std::uint64_t last_rtp_ms_ago);

// Lets the output resolution follow the bitrate just applied (adaptation.h), after telling the
// observer it was called.
std::optional<json::Value> apply_resolution_adaptation(NativeWebRTCState& state,
                                                       GstElement* pipeline,
                                                       std::string_view reason,
                                                       std::uint32_t bitrate_kbps);

// Sees every call of apply_resolution_adaptation (tests); an empty function removes it.
using ResolutionAdaptationObserver =
    std::function<void(std::string_view reason, std::uint32_t bitrate_kbps)>;
void set_resolution_adaptation_observer(ResolutionAdaptationObserver observer);

}  // namespace velmora::native_webrtc
