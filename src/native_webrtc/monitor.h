// One monitoring tick of a running sender: sample the queue and the flow, drive the congestion
// recovery, probe the bitrate ceiling upward after a stable window, and hand the figures to
// the minute telemetry. Keeps no state of its own.
#pragma once

#include <optional>

#include <gst/gst.h>

#include "native_webrtc/sender_flow.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// On the runtime probe task, one call at a time per session. A pipeline without
// "rtp_output_queue" makes the tick a no-op. Throws std::runtime_error when the recovery or
// bitrate-adaptation lock is poisoned where the tick decides on it; the task's top catches it.
void run_native_webrtc_monitor(NativeWebRTCState& state,
                               GstElement* pipeline,
                               const SenderFlowSnapshot& current,
                               const std::optional<SenderFlowSnapshot>& previous);

}  // namespace velmora::native_webrtc
