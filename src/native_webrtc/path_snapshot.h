// The sender path snapshot (encoder, probes, caps filters, queues, the adaptation bookkeeping,
// the receiver-issue view and the flow report) and the pipeline-state record that wraps it,
// with the element readers they use. They only read: no element or state field changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gst/gst.h>

#include "native_webrtc/clock.h"
#include "native_webrtc/sender_flow.h"
#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;
struct BitrateAdaptationState;

// The windows a receiver issue and a downshift open, as both the telemetry and the path
// snapshot report them at `now`: whole milliseconds left, null once closed or without an issue.
struct ReceiverIssueWindows {
  json::Value gate_remaining_ms;
  json::Value resolution_hold_remaining_ms;
  bool fast_recovery_active = false;
};

ReceiverIssueWindows receiver_issue_windows(const BitrateAdaptationState& group, Monotonic now);

// Whole milliseconds from `at` to `now`, truncated.
std::int64_t whole_ms_between(Monotonic at, Monotonic now);

// {name, caps, framerate_fps} of a caps filter: its "src" pad's current caps, else its "caps"
// property; null when the element is missing or has no caps.
json::Value read_caps_filter_state(GstBin* bin, const char* name);

// The element's "last-message" text; none when its class has no such property or it is unset.
std::optional<std::string> read_last_message(GstElement* element);

// Null without a pipeline. Takes the state's locks one at a time, never two together; the
// flow report comes from the two snapshots given, not from the live counters.
json::Value build_sender_path_snapshot(NativeWebRTCState& state,
                                       GstElement* pipeline,
                                       bool verbose,
                                       const SenderFlowSnapshot& current,
                                       const std::optional<SenderFlowSnapshot>& previous);

// The pipeline's two state texts ("None" without one), webrtcbin's four, and the snapshot as
// `sender_runtime`.
json::Value log_pipeline_states(NativeWebRTCState& state,
                                GstElement* pipeline,
                                GstElement* webrtcbin,
                                bool verbose,
                                const SenderFlowSnapshot& current,
                                const std::optional<SenderFlowSnapshot>& previous);

}  // namespace velmora::native_webrtc
