// Logger lookups, cached after the first call.
#include "gst_runtime/log.h"

namespace velmora::gst {

logging::LoggerPtr runtime_log() {
  static auto logger = logging::get("velmoracast_desktop::gst_registry_cache");
  return logger;
}

}  // namespace velmora::gst
