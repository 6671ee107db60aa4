// The signaling server's commands: start_signaling_server and auto_save_webrtc_log.
#pragma once

#include "commands/registry.h"

namespace velmora::signaling {

void register_signaling_commands(commands::CommandRegistry& registry);

}  // namespace velmora::signaling
