// The decode pipelines' bus watchers: end of stream, errors, warnings (and, for video, quality
// of service) go to the log; nothing is stopped or restarted here.
#pragma once

#include "base/gst_ptr.h"
#include "base/thread_group.h"

namespace velmora::receiver {

enum class WatchedPipeline { video, audio };

// Body of "pontiro-video-gst-bus" and "pontiro-audio-gst-bus": pops with a 100 ms time-out
// until the group stops, then releases the bus.
void watch_pipeline_bus(base::ThreadGroup& group, base::GstBusPtr bus, WatchedPipeline which);

// Writes the log line of one message, when its type has one.
void log_bus_message(WatchedPipeline which, GstMessage* message);

}  // namespace velmora::receiver
