// Logger lookups, cached after the first call.
#include "gst_registry_cache/log.h"

namespace velmora::gst {

logging::LoggerPtr runtime_log() {
  static auto logger = logging::get("velmoracast_desktop::gst_registry_cache");
  return logger;
}

logging::LoggerPtr native_log() {
  static auto logger = logging::get("velmoracast_desktop::native_webrtc");
  return logger;
}

}  // namespace velmora::gst
