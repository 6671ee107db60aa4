// The per-buffer cost of a sender flow probe: its body alone, and a buffer pushed across a
// linked pad pair with and without the probe on it; and the cost of a flow report.
#include <memory>

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/probes.h"
#include "native_webrtc/state.h"

namespace {

using namespace velmora;
using namespace velmora::native_webrtc;

void BM_FlowProbeBody(benchmark::State& state) {
  gst_init(nullptr, nullptr);
  NativeWebRTCState session{StateDeps{}};
  SenderFlowProbe probe(session, session.sender_flow_counters, nullptr, FlowLabel::rtp);
  base::GstBufferPtr buffer(gst_buffer_new_allocate(nullptr, 1200, nullptr));
  for (auto _ : state) {
    benchmark::DoNotOptimize(on_encoded_buffer(probe, buffer.get()));
  }
  benchmark::DoNotOptimize(session.sender_flow_counters->rtp_bytes.load());
}

BENCHMARK(BM_FlowProbeBody);

GstFlowReturn accept(GstPad* /*pad*/, GstObject* /*parent*/, GstBuffer* buffer) {
  gst_buffer_unref(buffer);
  return GST_FLOW_OK;
}

// Arg 0: no probe; 1: a flow probe on the pushing pad.
void BM_PadPush(benchmark::State& state) {
  gst_init(nullptr, nullptr);
  NativeWebRTCState session{StateDeps{}};
  base::GstPtr<GstElement> bin(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* identity = gst_element_factory_make("identity", "sender_rtp_probe");
  gst_bin_add(GST_BIN(bin.get()), identity);
  base::GstPtr<GstPad> src(gst_element_get_static_pad(identity, "src"));
  base::GstPtr<GstPad> sink(GST_PAD(gst_object_ref_sink(gst_pad_new("sink", GST_PAD_SINK))));
  gst_pad_set_chain_function(sink.get(), accept);
  gst_pad_link(src.get(), sink.get());
  gst_pad_set_active(sink.get(), TRUE);
  gst_pad_set_active(src.get(), TRUE);
  gst_pad_push_event(src.get(), gst_event_new_stream_start("bench"));
  base::GstCapsPtr caps(gst_caps_new_empty_simple("application/x-rtp"));
  gst_pad_push_event(src.get(), gst_event_new_caps(caps.get()));
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  gst_pad_push_event(src.get(), gst_event_new_segment(&segment));
  if (state.range(0) == 1) {
    auto attached = attach_sender_flow_probe(session, bin.get(), session.sender_flow_counters,
                                             "sender_rtp_probe", "rtp");
    if (!attached) {
      state.SkipWithError(attached.error().c_str());
      return;
    }
  }
  base::GstBufferPtr buffer(gst_buffer_new_allocate(nullptr, 1200, nullptr));
  for (auto _ : state) {
    benchmark::DoNotOptimize(gst_pad_push(src.get(), gst_buffer_ref(buffer.get())));
  }
  gst_pad_set_active(src.get(), FALSE);
  gst_pad_set_active(sink.get(), FALSE);
}

BENCHMARK(BM_PadPush)->Arg(0)->Arg(1);

void BM_BuildSenderCounters(benchmark::State& state) {
  NativeWebRTCState session{StateDeps{}};
  SenderFlowSnapshot previous =
      take_sender_flow_snapshot(*session.sender_flow_counters, session.clock);
  session.sender_flow_counters->preenc_frames = 60;
  session.sender_flow_counters->rtp_buffers = 3000;
  for (auto _ : state) {
    auto current = take_sender_flow_snapshot(*session.sender_flow_counters, session.clock);
    benchmark::DoNotOptimize(build_sender_counters(current, previous, session.clock));
  }
}

BENCHMARK(BM_BuildSenderCounters);

}  // namespace

BENCHMARK_MAIN();
