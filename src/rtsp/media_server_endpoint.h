// Where the API of the media server that the road starts answers: the "[api] port" of the ini
// it is given (the resource file, else the project folder's copy) and the host's secret.
#pragma once

#include <string_view>

#include "rtsp/host.h"
#include "rtsp/media_server_api.h"

namespace velmora::rtsp {

// The port of an ini text's "[api]" section; the default port when it names none it can read.
std::uint16_t media_server_api_port(std::string_view ini);

// Blocks (reads the ini): run it on the blocking pool.
MediaServerApi media_server_api_of(const RtspHost& host);

}  // namespace velmora::rtsp
