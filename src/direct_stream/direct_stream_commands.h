// The direct-streaming commands built so far: the start budget the web user interface waits for
// and the relaunch of the television's app.
#pragma once

#include "commands/registry.h"

namespace velmora::direct_stream {

void register_direct_stream_commands(commands::CommandRegistry& registry);

}  // namespace velmora::direct_stream
