// The logger lookup, cached after the first call.
#include "native_webrtc/log.h"

namespace velmora::native_webrtc {

logging::LoggerPtr native_log() {
  static auto logger = logging::get("velmoracast_desktop::native_webrtc");
  return logger;
}

}  // namespace velmora::native_webrtc
