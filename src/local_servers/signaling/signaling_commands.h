// The signaling server's command: start_signaling_server.
#pragma once

#include "commands/registry.h"

namespace velmora::signaling {

void register_signaling_commands(commands::CommandRegistry& registry);

}  // namespace velmora::signaling
