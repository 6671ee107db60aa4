// Two congestion steps around the RTP output queue: each overrun opens or extends the
// flow-first shedding window (ignored just after a recovery resync keyframe), and a stalled
// sender at a low resolution under a receiver frame-rate target recovers automatically.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// On the streaming thread of the queue's "overrun" signal; holds the recovery lock alone for
// the whole evaluation. The report tells the ignored case by "ignored_during_resync_grace";
// with the recovery lock poisoned it records nothing and carries "recovery_lock_error".
json::Value evaluate_flow_first_shedding(NativeWebRTCState& state);

// On a probe tick graded critical. Lifts a window a receiver stall opened once the
// receiver-issue path lowered the frame rate, and backs the bitrate off one tier while the
// peer is connected and the last downshift is 4 s back; records the actions when it took one.
// Its locks one at a time; none is held during the backoff.
void apply_sender_path_auto_recovery(NativeWebRTCState& state,
                                     GstElement* pipeline,
                                     const json::Value& snapshot,
                                     const std::vector<std::string>& reasons,
                                     std::uint32_t streak,
                                     bool escalated_by_streak);

}  // namespace velmora::native_webrtc
