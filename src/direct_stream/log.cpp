// One logger per module path; created once.
#include "direct_stream/log.h"

namespace velmora::direct_stream {

logging::LoggerPtr stream_log() {
  static const logging::LoggerPtr logger =
      logging::get("velmoracast_desktop::publisher::direct_tcp_stream");
  return logger;
}

}  // namespace velmora::direct_stream
