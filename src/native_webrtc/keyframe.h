// Keyframe requests to the session's encoder, held back while a request would harm (failed
// transport, congested RTP queue, recovery draining) or come too soon after the last one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <gst/gst.h>

#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// A numeric GObject property as signed 64 bits: int64, int, uint, and uint64 up to the int64
// maximum; nothing for a missing property or another type.
std::optional<std::int64_t> read_numeric_property(GObject* object, const char* name);

// Never fails: {parser_src_sent, reason, request_source, skipped, target}. The failed-transport
// gate holds for every request; the three switches waive the other gates. Any thread; takes
// the congestion-recovery and keyframe-time locks one at a time and sends with none held.
json::Value request_encoder_keyframe(NativeWebRTCState& state,
                                     GstElement* pipeline,
                                     std::string_view request_source,
                                     bool ignore_queue_congestion,
                                     bool ignore_cooldown,
                                     bool ignore_recovery_wait);

}  // namespace velmora::native_webrtc
