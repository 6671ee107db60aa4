// The loggers of the cast receiver library's binding.
#pragma once

#include "logging/logging.h"

namespace velmora::cast::ambrelink {

// The binding's start, stop and instances.
inline logging::LoggerPtr binding_log() {
  return logging::get("velmoracast_desktop::receiver::cast::ambrelink");
}

// The callbacks and media hand-off of the backend.
inline logging::LoggerPtr backend_log() {
  return logging::get("velmoracast_desktop::receiver::cast::ambrelink::backend");
}

}  // namespace velmora::cast::ambrelink
