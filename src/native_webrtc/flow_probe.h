// The on-demand sender flow probe: does the sender's own path show congestion (frames enter
// but no RTP leaves, or a burst of output-queue overruns)? It only reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "native_webrtc/clock.h"
#include "records/json/value.h"

typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// `rtp_output_queue`'s fill level; an unreadable level is 0.
struct QueueLevels {
  std::int64_t time_ns = 0;
  std::int64_t buffers = 0;
  std::int64_t bytes = 0;
};

// What the congestion-recovery record holds of the overruns.
struct OverrunEvidence {
  std::size_t recent_count = 0;
  // Time since the latest overrun; none when none is recorded.
  std::optional<Monotonic::duration> since_last;
};

bool is_queue_drained(const QueueLevels& queue);

// The answer for an existing queue, from its levels, the sender flow report and the overruns.
json::Value
assess_sender_flow(const QueueLevels& queue, json::Value sender, const OverrunEvidence& overruns);

// The overruns recorded in the state's congestion-recovery record at `now`; an unusable record
// counts as none.
OverrunEvidence read_overrun_evidence(NativeWebRTCState& state, Monotonic now);

// {available: false, actionable: false, reason: "rtp_output_queue_missing"} without the queue;
// else the assessment against the state's last tick snapshot, on the state's clock. Any
// thread; takes the snapshot's lock and then the recovery's, one at a time. The pipeline is
// borrowed.
json::Value probe_sender_flow(NativeWebRTCState& state, GstElement* pipeline);

}  // namespace velmora::native_webrtc
