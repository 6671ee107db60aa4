// The whole MediaServer run: settings, logs, the RTSP relay and the HTTP API, until SIGTERM or
// SIGINT. Called from main on the main thread, which runs the RTSP side's main loop.
#pragma once

#include <span>
#include <string_view>

namespace velmora::mediaserver {

// The program's exit code: 0 after a signal, 2 for bad arguments or settings, 1 when a listener
// cannot be opened.
int run_media_server(std::span<const std::string_view> args);

}  // namespace velmora::mediaserver
