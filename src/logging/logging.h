// Named loggers that all write through one set of sinks. The name is the module path that the
// log line shows ("velmoracast_desktop::rtsp"); the application installs the sinks at start-up.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace velmora::logging {

using LoggerPtr = std::shared_ptr<spdlog::logger>;

// The logger for `target`, created on first use with the sinks in force. Thread-safe.
LoggerPtr get(std::string_view target);

// The application's own logger ("velmoracast_desktop"), for lines no module names.
LoggerPtr app_logger();

// Replaces the sinks of every logger, existing and future. Until this is called loggers write
// to standard error.
void install_sinks(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level);

}  // namespace velmora::logging
