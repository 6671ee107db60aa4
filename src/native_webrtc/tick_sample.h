// One monitoring tick's look at the sender: the RTP output queue's fill level, the flow since
// the previous tick and the configured frame rate, with the drained and stall rules on them.
#pragma once

#include <cstdint>
#include <optional>

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "native_webrtc/clock.h"
#include "native_webrtc/sender_flow.h"
#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// Taken once at the start of a tick; the steps after it only read it.
struct SenderTickSample {
  // The sample's reference to "rtp_output_queue", dropped when the tick ends.
  base::GstPtr<GstElement> rtp_output_queue;
  std::int64_t queue_time_ns = 0;
  std::int64_t queue_buffers = 0;
  std::int64_t queue_bytes = 0;
  bool queue_drained = false;
  std::uint64_t preenc_frames_delta = 0;
  std::uint64_t rtp_buffers_delta = 0;
  std::uint64_t last_rtp_ms_ago = 0;
  // The flow report's `window` object (null when absent).
  json::Value window;
  bool sender_flow_stall = false;
  Monotonic now{};
  std::uint32_t configured_fps = 12;
  std::uint32_t reduced_fps = 12;
  std::uint32_t escalated_fps = 8;
};

// Nothing when the pipeline has no "rtp_output_queue". Takes the config lock alone, briefly.
std::optional<SenderTickSample>
sample_sender_tick(NativeWebRTCState& state,
                   GstElement* pipeline,
                   const SenderFlowSnapshot& current,
                   const std::optional<SenderFlowSnapshot>& previous);

// The sample's fields as JSON, `now` as whole milliseconds on the state's clock (tests, logs).
json::Value tick_sample_json(const SenderTickSample& sample);

}  // namespace velmora::native_webrtc
