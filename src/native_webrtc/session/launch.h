// The second half of the session start: the launch text handed to GStreamer, the pipeline wired
// (snapshot tap, overrun handlers, caps probes, bus watch, pacer, flow probes, webrtcbin
// signals), set to playing and stored in the state, and the session's tasks started.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/gst_ptr.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// How the launch call ended when it did not give an element.
struct LaunchFailure {
  // The launch call itself failed (GStreamer not initialised): no parse error to report.
  bool panicked = false;
  std::string message;
};

// The launch text parsed by GStreamer. Refuses to call the parser before GStreamer was
// initialised (it would abort the process) and releases a partial element of a parse error.
std::expected<base::GstPtr<GstElement>, LaunchFailure>
parse_launch_guarded(const std::string& pipeline_str);

// `launch_native_pipeline` itself is declared with the session start (session.h).

// The pacing rate in bits per second: 1.5 x (bitrate + 300, saturating at the 32-bit maximum)
// x 1000.
double launch_pacing_rate_bps(std::uint32_t bitrate_kbps);

}  // namespace velmora::native_webrtc
