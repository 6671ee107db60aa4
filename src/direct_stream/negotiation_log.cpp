// The direct sender's loggers.
#include "direct_stream/negotiation_log.h"

namespace velmora::direct_stream {

logging::LoggerPtr tcp_stream_log() {
  static auto logger = logging::get("velmoracast_desktop::publisher::direct_tcp_stream");
  return logger;
}

}  // namespace velmora::direct_stream
