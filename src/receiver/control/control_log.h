// The logger of the receiver's TCP side (listeners and the control channel).
#pragma once

#include "logging/logging.h"

namespace velmora::receiver {

inline logging::LoggerPtr tcp_server_log() {
  static const logging::LoggerPtr log = logging::get("velmoracast_desktop::receiver::tcp_server");
  return log;
}

}  // namespace velmora::receiver
