// The direct sender's loggers, named by module path as its log lines show them.
#pragma once

#include "logging/logging.h"

namespace velmora::direct_stream {

// "velmoracast_desktop::publisher::direct_tcp_stream": start, channels and the video queue.
logging::LoggerPtr stream_log();

}  // namespace velmora::direct_stream
