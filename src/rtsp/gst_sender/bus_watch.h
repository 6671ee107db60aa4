// The watcher thread of a published in-process RTSP pipeline: end of stream, errors, warnings
// and the pipeline's own state changes become log lines, sender states and statistics.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "rtsp/gst_sender/publisher.h"
#include "rtsp/host.h"
#include "rtsp/media_server_api.h"

namespace velmora::app {
struct StreamingState;
}  // namespace velmora::app

namespace velmora::rtsp {

// Owned by the watcher thread and released when it ends.
struct RtspBusContext {
  RtspHost host;
  base::GstBusPtr bus;
  std::string pipeline_name;
  std::string rtsp_url;
  MediaServerApi api;  // for the observations of the stream
  std::uint64_t session_id = 0;
  std::string backend;
  bool audio_enabled = false;
  StopFlag stop_flag;
};

// Starts the watcher; "Windows GStreamer RTSP pipeline bus 不可用" when the pipeline has no bus.
// The thread is named after the pipeline; what `host` points at outlives it.
std::expected<BusThread, std::string> spawn_rtsp_bus_thread(const RtspHost& host,
                                                            GstElement* pipeline,
                                                            std::string rtsp_url,
                                                            MediaServerApi api,
                                                            std::uint64_t session_id,
                                                            std::string backend,
                                                            bool audio_enabled,
                                                            StopFlag stop_flag);

// The thread body: waits at most 250 ms per message, so a set stop flag ends it that soon.
// Never takes a sender slot lock (the stop holds one while it joins this thread).
void watch_windows_rtsp_bus(RtspBusContext context);

// Raises the stop flag once no watcher is in the middle of a report: once it returns, a watcher
// of that flag reports nothing more. A stop that raises it before its own "stopped" is never
// followed by a failure from the pipeline's teardown.
void raise_stop_flag(const StopFlag& flag);

// Puts the publisher into its slot; one already there is released and so stopped. A poisoned
// slot fails, and the new publisher is released (stopped).
std::expected<void, std::string> store_gstreamer_publisher(app::StreamingState& state,
                                                           PublisherPtr publisher);

}  // namespace velmora::rtsp
