// The sender flow probes: buffer probes on the "src" pads of the pipeline's three pass-through
// elements (`sender_preenc_probe`, `sender_encoded_probe`, `sender_rtp_probe`) that count what
// passes into the shared flow counters.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/gobject_ptr.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/sender_flow.h"

typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming): GStreamer's
typedef struct _GstBuffer GstBuffer;    // NOLINT(readability-identifier-naming)

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// Encoded units from this size on are reported as oversized, key or delta.
inline constexpr std::uint64_t kLargeAccessUnitBytes = 49152;

// One probe's state, owned by the probe and freed when it is removed. The state reached here
// (its clock; the guard's records) outlives streaming: its pipeline is set to NULL first.
class SenderFlowProbe {
public:
  SenderFlowProbe(NativeWebRTCState& state,
                  std::shared_ptr<SenderFlowCounters> counters,
                  GstElement* pipeline,
                  FlowLabel label);
  ~SenderFlowProbe();
  SenderFlowProbe(const SenderFlowProbe&) = delete;
  SenderFlowProbe& operator=(const SenderFlowProbe&) = delete;

  NativeWebRTCState& state() const { return state_; }

  SenderFlowCounters& counters() const { return *counters_; }

  FlowLabel label() const { return label_; }

  // A strong reference to the pipeline while it lives; weak inside, as the pipeline holds the
  // pad that holds this probe.
  GstElement* take_pipeline() const;

private:
  NativeWebRTCState& state_;
  std::shared_ptr<SenderFlowCounters> counters_;
  mutable GWeakRef pipeline_;
  FlowLabel label_;
};

// Adds a counting probe to the "src" pad of `element_name`; fails with "Sender probe element
// not found: NAME" or "Sender probe src pad not found: NAME". The pipeline is borrowed. Call
// before the pipeline plays.
std::expected<void, std::string>
attach_sender_flow_probe(NativeWebRTCState& state,
                         GstElement* pipeline,
                         std::shared_ptr<SenderFlowCounters> counters,
                         std::string_view element_name,
                         std::string_view label);

// The probe's body for one buffer: counts it, reports large encoded units and hands delta units to
// the drop guard; false drops the buffer. Runs on the pad's streaming thread.
bool on_encoded_buffer(SenderFlowProbe& probe, GstBuffer* buffer);

}  // namespace velmora::native_webrtc
