// The handlers and tasks the launch step attaches to each session's pipeline: queue overruns,
// caps watches on the fit stage, webrtcbin's sink pads, the window-geometry watch and the
// verbose flow log. Their bodies let everything pass until the adaptation work fills them.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <gst/gst.h>

#include "native_webrtc/clock.h"
#include "native_webrtc/sender_flow.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

// Owned by the "overrun" connection of `video_input_queue`.
struct VideoInputOverrunContext {
  NativeWebRTCState& state;
  Locked<Monotonic> last_logged_at;
};

// Owned by the "overrun" connection of `rtp_output_queue`. The pipeline and the queue are held
// weakly: the queue owns this context, and a strong hold would keep the pipeline alive.
struct OverrunHandlerContext {
  OverrunHandlerContext(NativeWebRTCState& state_in,
                        Monotonic start,
                        GstElement* pipeline,
                        GstElement* queue);
  ~OverrunHandlerContext();
  OverrunHandlerContext(const OverrunHandlerContext&) = delete;
  OverrunHandlerContext& operator=(const OverrunHandlerContext&) = delete;

  NativeWebRTCState& state;
  Locked<Monotonic> last_warned_at;
  Locked<Monotonic> last_backoff_at;
  GWeakRef pipeline;
  GWeakRef queue;
};

// Owned by the "src" probe of `video_input_queue`; the pipeline is held weakly, as above.
struct FitSourceCapsContext {
  FitSourceCapsContext(NativeWebRTCState& state_in, GstElement* pipeline);
  ~FitSourceCapsContext();
  FitSourceCapsContext(const FitSourceCapsContext&) = delete;
  FitSourceCapsContext& operator=(const FitSourceCapsContext&) = delete;

  NativeWebRTCState& state;
  GWeakRef pipeline;
};

// Streaming threads.
void on_video_input_overrun(VideoInputOverrunContext& context, GstElement* queue);
void on_rtp_queue_overrun(OverrunHandlerContext& context, GstElement* queue);
GstPadProbeReturn on_fit_source_caps(FitSourceCapsContext& context, GstPadProbeInfo* info);
GstPadProbeReturn
on_fit_comp_sink_caps(NativeWebRTCState& state, GstPad* pad, GstPadProbeInfo* info);
void on_sink_pad_added(GstElement* webrtcbin, GstPad* pad);
// The force-key-unit log on the sink pads the launch already linked; call once, when
// on_sink_pad_added is connected.
void watch_existing_sink_pads(GstElement* webrtcbin);

// Tasks on the shared runtime; each ends by itself once its session is no longer current.
boost::asio::awaitable<void> run_window_geometry_watch(NativeWebRTCState& state,
                                                       std::string session_id);
boost::asio::awaitable<void> run_sender_flow_log_task(NativeWebRTCState& state,
                                                      std::string pipeline_name,
                                                      std::shared_ptr<SenderFlowCounters> counters);

}  // namespace velmora::native_webrtc
