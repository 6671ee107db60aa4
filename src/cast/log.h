// The logger of the cast receiver's service, commands and settings.
#pragma once

#include "logging/logging.h"

namespace velmora::cast {

inline logging::LoggerPtr cast_log() {
  return logging::get("velmoracast_desktop::receiver::cast");
}

}  // namespace velmora::cast
