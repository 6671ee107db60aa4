// The tick's steps in their fixed order; an aborted recovery ends the tick before the probe-up
// and the telemetry.
#include "native_webrtc/monitor.h"

#include "native_webrtc/bitrate.h"
#include "native_webrtc/congestion_recovery.h"
#include "native_webrtc/probe_up.h"
#include "native_webrtc/state.h"
#include "native_webrtc/tick_sample.h"

namespace velmora::native_webrtc {

void run_native_webrtc_monitor(NativeWebRTCState& state,
                               GstElement* pipeline,
                               const SenderFlowSnapshot& current,
                               const std::optional<SenderFlowSnapshot>& previous) {
  auto sample = sample_sender_tick(state, pipeline, current, previous);
  if (!sample) {
    return;
  }
  auto decision = decide_congestion_recovery(state, pipeline, *sample);
  if (!act_on_congestion_recovery(state, pipeline, *sample, decision)) {
    return;
  }
  run_bitrate_probe_up(state, pipeline,
                       ProbeUpFlow{sample->queue_drained, sample->preenc_frames_delta,
                                   sample->rtp_buffers_delta, sample->last_rtp_ms_ago});
  log_minute_bitrate_telemetry(state, pipeline, sample->queue_time_ns, sample->queue_buffers,
                               sample->preenc_frames_delta, sample->rtp_buffers_delta,
                               sample->last_rtp_ms_ago);
}

}  // namespace velmora::native_webrtc
