// Created once, on first use.
#include "cast/stable_dlna/log.h"

namespace velmora::cast::stable_dlna {

logging::LoggerPtr front_log() {
  static const logging::LoggerPtr logger =
      logging::get("velmoracast_desktop::receiver::cast::stable_dlna");
  return logger;
}

}  // namespace velmora::cast::stable_dlna
