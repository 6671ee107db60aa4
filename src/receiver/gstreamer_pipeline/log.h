// The decode pipelines' logger, named by the module path its lines show.
#pragma once

#include "logging/logging.h"

namespace velmora::receiver {

// "velmoracast_desktop::receiver::gstreamer_pipeline": the pipelines, their threads, probes and
// the presenter.
logging::LoggerPtr pipeline_log();

}  // namespace velmora::receiver
