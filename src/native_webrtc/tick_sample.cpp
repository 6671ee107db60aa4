// The sample reads each value once; a missing or unreadable one counts as zero.
#include "native_webrtc/tick_sample.h"

#include <algorithm>

#include "native_webrtc/flow.h"
#include "native_webrtc/flow_probe.h"
#include "native_webrtc/keyframe.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::uint64_t kStallRtpQuietMs = 1500;
constexpr std::int64_t kStallQueueTimeNs = 20000000;
constexpr std::int64_t kStallQueueBuffers = 8;
constexpr std::uint32_t kFallbackFps = 12;
constexpr std::uint32_t kReducedFps = 12;
constexpr std::uint32_t kEscalatedFps = 8;

std::uint32_t configured_fps(NativeWebRTCState& state) {
  auto config = state.config.lock();
  if (!config || !**config) {
    return kFallbackFps;
  }
  return (**config)->framerate;
}

}  // namespace

std::optional<SenderTickSample>
sample_sender_tick(NativeWebRTCState& state,
                   GstElement* pipeline,
                   const SenderFlowSnapshot& current,
                   const std::optional<SenderFlowSnapshot>& previous) {
  if (pipeline == nullptr || !GST_IS_BIN(pipeline)) {
    return std::nullopt;
  }
  SenderTickSample sample;
  sample.rtp_output_queue.reset(gst_bin_get_by_name(GST_BIN(pipeline), "rtp_output_queue"));
  if (!sample.rtp_output_queue) {
    return std::nullopt;
  }
  auto level = [&sample](const char* name) {
    return read_numeric_property(G_OBJECT(sample.rtp_output_queue.get()), name).value_or(0);
  };
  sample.queue_time_ns = level("current-level-time");
  sample.queue_buffers = level("current-level-buffers");
  sample.queue_bytes = level("current-level-bytes");
  sample.queue_drained =
      is_queue_drained(QueueLevels{sample.queue_time_ns, sample.queue_buffers, sample.queue_bytes});

  auto report = build_sender_counters(current, previous, state.clock);
  const json::Value& delta = json::member_or_null(report, "delta_since_last_probe");
  const json::Value& activity = json::member_or_null(report, "activity");
  sample.window = json::member_or_null(report, "window");
  sample.preenc_frames_delta = count_of(json::member_or_null(delta, "preenc_frames")).value_or(0);
  sample.rtp_buffers_delta = count_of(json::member_or_null(delta, "rtp_buffers")).value_or(0);
  auto last_rtp = count_of(json::member_or_null(activity, "last_rtp_ms_ago"));
  sample.last_rtp_ms_ago = last_rtp.value_or(0);
  sample.sender_flow_stall =
      last_rtp && sample.preenc_frames_delta > 0 && sample.rtp_buffers_delta == 0 &&
      *last_rtp >= kStallRtpQuietMs &&
      (sample.queue_time_ns >= kStallQueueTimeNs || sample.queue_buffers >= kStallQueueBuffers);

  sample.now = state.clock.monotonic_now();
  sample.configured_fps = configured_fps(state);
  sample.reduced_fps = std::min(sample.configured_fps, kReducedFps);
  sample.escalated_fps = std::min(sample.configured_fps, kEscalatedFps);
  return sample;
}

json::Value tick_sample_json(const SenderTickSample& s) {
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.now.time_since_epoch());
  return {{"queue_time_ns", s.queue_time_ns},
          {"queue_buffers", s.queue_buffers},
          {"queue_bytes", s.queue_bytes},
          {"queue_drained", s.queue_drained},
          {"preenc_frames_delta", s.preenc_frames_delta},
          {"rtp_buffers_delta", s.rtp_buffers_delta},
          {"last_rtp_ms_ago", s.last_rtp_ms_ago},
          {"window", s.window},
          {"sender_flow_stall", s.sender_flow_stall},
          {"now_ms", now_ms.count()},
          {"configured_fps", s.configured_fps},
          {"reduced_fps", s.reduced_fps},
          {"escalated_fps", s.escalated_fps}};
}

}  // namespace velmora::native_webrtc
