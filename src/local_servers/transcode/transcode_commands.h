// The transcoding command: start_transcode_task (its cancel lives with the other cancel
// commands of the file screens).
#pragma once

#include "commands/registry.h"
#include "local_servers/transcode/transcode_task.h"

namespace velmora::transcode {

void register_transcode_commands(commands::CommandRegistry& registry, TranscodeDeps deps);

}  // namespace velmora::transcode
