// The loggers of the GStreamer runtime, named by module path as the log lines show them.
#pragma once

#include "logging/logging.h"

namespace velmora::gst {

// "velmoracast_desktop::gst_registry_cache": registry cache, environment, start-up.
logging::LoggerPtr runtime_log();

}  // namespace velmora::gst
