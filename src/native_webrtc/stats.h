// webrtcbin's connection statistics: one request per third probe, the reply rendered as
// "name: (type) value" text (GStreamer's own "name=(type)value" form defeats the field
// lookups), the transport counters read from it and stored with their growth since the last
// reply. A reply is stored whichever session is current when it comes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <gst/gst.h>

#include "native_webrtc/adaptation_state.h"
#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// The structure's name, then " { " fields " }" when it has any; a field is "name: " and its
// value: "Structure(...)", "Array([...])", "List([...])" or "(<GLib type name>) <value text>".
std::string render_stats_structure(const GstStructure* structure);

// The six counters of a rendered reply; each absent when missing or unparsable.
RtpStatsSample parse_rtp_stats(std::string_view text);

// The growth from `stored` to `next`: absent when the new value is; the new value when the
// stored one is absent (lost counts never below 0); 0 when the value went down.
RtpStatsDelta rtp_stats_delta(const RtpStatsSample& stored, const RtpStatsSample& next);

// The three ways a statistics promise ends.
struct StatsReply {
  std::string text;  // the rendered reply
};

struct StatsEmptyReply {};

struct StatsFailure {
  std::string error;  // "Interrupted", "Expired" or "Other(<result>)"
};

using StatsOutcome = std::variant<StatsReply, StatsEmptyReply, StatsFailure>;

// The outcome of a promise that is no longer pending.
StatsOutcome read_stats_promise(GstPromise* promise);

// Stores the sample and its delta under the bitrate lock (replies only), then records one of
// "runtime_stats_sample", "runtime_stats_sample_empty" or "runtime_stats_sample_failed".
void sample_webrtc_stats(NativeWebRTCState& state, const StatsOutcome& outcome);

// Emits "get-stats" for the whole connection; the reply is handled on webrtcbin's thread.
void request_webrtc_stats(NativeWebRTCState& state, GstElement* webrtcbin);

}  // namespace velmora::native_webrtc
