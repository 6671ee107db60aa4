// One logger for the decode pipelines; created once.
#include "receiver/gstreamer_pipeline/log.h"

namespace velmora::receiver {

logging::LoggerPtr pipeline_log() {
  static const logging::LoggerPtr logger =
      logging::get("velmoracast_desktop::receiver::gstreamer_pipeline");
  return logger;
}

}  // namespace velmora::receiver
