// The commands that wait for and count what the local media server reports about one stream.
#pragma once

#include "commands/registry.h"
#include "rtsp/readiness.h"

namespace velmora::rtsp {

// wait_for_rtsp_stream_ready, wait_for_rtsp_player_ready, get_rtsp_player_session_count.
void register_rtsp_readiness_commands(commands::CommandRegistry& registry, ReadinessDeps deps);

}  // namespace velmora::rtsp
