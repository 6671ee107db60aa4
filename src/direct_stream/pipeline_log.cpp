#include "direct_stream/pipeline_log.h"

namespace velmora::direct_stream {

logging::LoggerPtr pipeline_log() {
  static auto logger = logging::get("velmoracast_desktop::publisher::direct_gstreamer_pipeline");
  return logger;
}

}  // namespace velmora::direct_stream
