// Counting probes on the sender path's pass-through elements.
#include "native_webrtc/probes.h"

#include <utility>

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "native_webrtc/overrun.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

GstPadProbeReturn on_probe(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) {
    return GST_PAD_PROBE_OK;
  }
  return on_encoded_buffer(*static_cast<SenderFlowProbe*>(data), buffer) ? GST_PAD_PROBE_OK
                                                                         : GST_PAD_PROBE_DROP;
}

void free_probe(gpointer data) {
  delete static_cast<SenderFlowProbe*>(data);
}

}  // namespace

SenderFlowProbe::SenderFlowProbe(NativeWebRTCState& state,
                                 std::shared_ptr<SenderFlowCounters> counters,
                                 GstElement* pipeline,
                                 FlowLabel label)
    : state_(state), counters_(std::move(counters)), label_(label) {
  g_weak_ref_init(&pipeline_, pipeline);
}

SenderFlowProbe::~SenderFlowProbe() {
  g_weak_ref_clear(&pipeline_);
}

GstElement* SenderFlowProbe::take_pipeline() const {
  return static_cast<GstElement*>(g_weak_ref_get(&pipeline_));
}

std::expected<void, std::string>
attach_sender_flow_probe(NativeWebRTCState& state,
                         GstElement* pipeline,
                         std::shared_ptr<SenderFlowCounters> counters,
                         std::string_view element_name,
                         std::string_view label) {
  std::string name(element_name);
  base::GstPtr<GstElement> element(gst_bin_get_by_name(GST_BIN(pipeline), name.c_str()));
  if (!element) {
    return std::unexpected("Sender probe element not found: " + name);
  }
  base::GstPtr<GstPad> pad(gst_element_get_static_pad(element.get(), "src"));
  if (!pad) {
    return std::unexpected("Sender probe src pad not found: " + name);
  }
  auto* probe = new SenderFlowProbe(state, std::move(counters), pipeline, flow_label(label));
  gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, on_probe, probe, free_probe);
  return {};
}

bool on_encoded_buffer(SenderFlowProbe& probe, GstBuffer* buffer) {
  const std::uint64_t size = gst_buffer_get_size(buffer);
  // Counted before anything else, so the guard can never hide a unit from the counters.
  count_flow_buffer(probe.counters(), probe.label(), size, probe.state().clock.unix_ms());
  if (probe.label() != FlowLabel::encoded) {
    return true;
  }
  const bool delta = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  if (size < kLargeAccessUnitBytes && !delta) {
    return true;
  }
  base::GstPtr<GstElement> pipeline(probe.take_pipeline());
  if (size >= kLargeAccessUnitBytes) {
    report_large_access_unit(probe.state(), pipeline.get(), buffer);
  }
  // Keyframes always pass: only delta units take the guard's lookups.
  return !delta || guard_delta_access_unit(probe.state(), pipeline.get(), buffer);
}

}  // namespace velmora::native_webrtc
