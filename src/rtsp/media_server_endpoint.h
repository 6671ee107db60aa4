// Where the API of the media server that the road starts answers: the "[api] port" of the ini
// it is started with (the resource file, else the project folder's copy).
#pragma once

#include <cstdint>
#include <string_view>

#include "rtsp/host.h"

namespace velmora::rtsp {

// The port of an ini text's "[api]" section; the default port when it names none it can read.
std::uint16_t media_server_api_port(std::string_view ini);

// The port of the ini the preparation copies; the default port without one. Blocks (reads it).
std::uint16_t media_server_api_port(const RtspPaths& paths);

}  // namespace velmora::rtsp
