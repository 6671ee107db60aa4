// The loggers of the devices area, shared by its files.
#pragma once

#include "logging/logging.h"

namespace velmora::devices {

// Device search, reachability, the adapters and the network path.
inline logging::LoggerPtr& device_log() {
  static auto log = logging::get("velmoracast_desktop::device");
  return log;
}

// The service advertisement and its manifest server.
inline logging::LoggerPtr& service_log() {
  static auto log = logging::get("velmoracast_desktop::velmora_service");
  return log;
}

}  // namespace velmora::devices
