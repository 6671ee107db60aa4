// The logger of the direct sender's start, wake-up and negotiation.
#pragma once

#include "logging/logging.h"

namespace velmora::direct_stream {

// "velmoracast_desktop::publisher::direct_tcp_stream": the start, the channels, the wake-up and
// the negotiation.
logging::LoggerPtr tcp_stream_log();

}  // namespace velmora::direct_stream
