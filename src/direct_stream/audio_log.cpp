#include "direct_stream/audio_log.h"

namespace velmora::direct_stream {

const logging::LoggerPtr& audio_log() {
  static const auto logger =
      logging::get("velmoracast_desktop::publisher::direct_gstreamer_pipeline");
  return logger;
}

}  // namespace velmora::direct_stream
