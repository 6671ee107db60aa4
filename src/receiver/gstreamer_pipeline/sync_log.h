// The log target of the decode pipelines' sync, pacing threads and probes.
#pragma once

#include "logging/logging.h"

namespace velmora::receiver {

inline logging::LoggerPtr sync_log() {
  return logging::get("velmoracast_desktop::receiver::gstreamer_pipeline");
}

}  // namespace velmora::receiver
