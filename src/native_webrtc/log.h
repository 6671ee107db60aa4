// The native WebRTC area's logger, named by module path as the log lines show it.
#pragma once

#include "logging/logging.h"

namespace velmora::native_webrtc {

// "velmoracast_desktop::native_webrtc": host facts, graphics guard, launch policy, probe.
logging::LoggerPtr native_log();

}  // namespace velmora::native_webrtc
