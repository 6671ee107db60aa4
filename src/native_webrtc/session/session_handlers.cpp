// Pass-through bodies of the session's handlers and tasks.
#include "native_webrtc/session/session_handlers.h"

namespace velmora::native_webrtc {

OverrunHandlerContext::OverrunHandlerContext(NativeWebRTCState& state_in,
                                             Monotonic start,
                                             GstElement* pipeline_in,
                                             GstElement* queue_in)
    : state(state_in), last_warned_at(start), last_backoff_at(start) {
  g_weak_ref_init(&pipeline, pipeline_in);
  g_weak_ref_init(&queue, queue_in);
}

OverrunHandlerContext::~OverrunHandlerContext() {
  g_weak_ref_clear(&pipeline);
  g_weak_ref_clear(&queue);
}

FitSourceCapsContext::FitSourceCapsContext(NativeWebRTCState& state_in, GstElement* pipeline_in)
    : state(state_in) {
  g_weak_ref_init(&pipeline, pipeline_in);
}

FitSourceCapsContext::~FitSourceCapsContext() {
  g_weak_ref_clear(&pipeline);
}

void on_video_input_overrun(VideoInputOverrunContext& /*context*/, GstElement* /*queue*/) {
}

void on_rtp_queue_overrun(OverrunHandlerContext& /*context*/, GstElement* /*queue*/) {
}

GstPadProbeReturn on_fit_source_caps(FitSourceCapsContext& /*context*/, GstPadProbeInfo* /*info*/) {
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn
on_fit_comp_sink_caps(NativeWebRTCState& /*state*/, GstPad* /*pad*/, GstPadProbeInfo* /*info*/) {
  return GST_PAD_PROBE_OK;
}

void on_sink_pad_added(GstElement* /*webrtcbin*/, GstPad* /*pad*/) {
}

boost::asio::awaitable<void> run_window_geometry_watch(NativeWebRTCState& /*state*/,
                                                       std::string /*session_id*/) {
  co_return;
}

boost::asio::awaitable<void>
run_sender_flow_log_task(NativeWebRTCState& /*state*/,
                         std::string /*pipeline_name*/,
                         std::shared_ptr<SenderFlowCounters> /*counters*/) {
  co_return;
}

}  // namespace velmora::native_webrtc
