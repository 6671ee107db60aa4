// The logger of the direct capture and encode pipeline, named by module path as its lines show.
#pragma once

#include "logging/logging.h"

namespace velmora::direct_stream {

// "velmoracast_desktop::publisher::direct_gstreamer_pipeline".
logging::LoggerPtr pipeline_log();

}  // namespace velmora::direct_stream
