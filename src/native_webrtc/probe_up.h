// The stable-window probe-up: after the sender flowed cleanly for a window while no congestion
// recovery runs, the learned bitrate ceiling goes up one step (window and step scale with the
// resolution and shrink after a recent downshift or receiver issue).
#pragma once

#include <cstdint>

#include <gst/gst.h>

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// What a monitoring tick's sample says about the flow since the previous tick.
struct ProbeUpFlow {
  bool queue_drained = false;
  std::uint64_t preenc_frames_delta = 0;
  std::uint64_t rtp_buffers_delta = 0;
  std::uint64_t last_rtp_ms_ago = 0;
};

// One tick of the probe-up on the monitor's thread. Reads the state's clock; holds no lock
// while the encoder is written. A poisoned bitrate-adaptation lock throws std::runtime_error
// (fatal to the probe task); a poisoned recovery lock counts as a recovery not idle.
void run_bitrate_probe_up(NativeWebRTCState& state, GstElement* pipeline, const ProbeUpFlow& flow);

}  // namespace velmora::native_webrtc
