// Body of the direct pipeline's bus watcher thread: error, warning and end-of-stream messages
// go to the log and change nothing else.
#pragma once

#include <atomic>
#include <memory>

#include <gst/gst.h>

#include "base/gst_ptr.h"

namespace velmora::direct_stream {

// Waits at most 200 ms per message, so it ends within about that long after `stop_flag` is set.
// Releases the bus when it ends.
void watch_direct_pipeline_bus(std::shared_ptr<std::atomic<bool>> stop_flag, base::GstBusPtr bus);

}  // namespace velmora::direct_stream
