// Readers the path snapshot and the bitrate steps call whose own files land beside this one
// (the numeric property reader with the keyframe requests, the flow report and the flow probe
// with the flow counters); these minimal forms go when they do.
#pragma once

#include <cstdint>
#include <optional>

#include <gst/gst.h>

#include "native_webrtc/clock.h"
#include "native_webrtc/sender_flow.h"
#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// A numeric property as signed 64 bits: int64, int, uint and uint64 up to the int64 maximum;
// nothing for another type or a missing property.
std::optional<std::int64_t> read_numeric_property(GObject* object, const char* name);

// The flow report of two snapshots; here an empty object.
json::Value build_sender_counters(const SenderFlowSnapshot& current,
                                  const std::optional<SenderFlowSnapshot>& previous,
                                  const SenderClock& clock);

// The flow evidence of the RTP output queue; here only its "missing" form, never actionable.
json::Value probe_sender_flow(NativeWebRTCState& state, GstElement* pipeline);

}  // namespace velmora::native_webrtc
