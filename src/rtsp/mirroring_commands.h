// The RTSP mirroring commands (start_mirroring, stop_mirroring) and the smoke test command.
#pragma once

#include "commands/registry.h"
#include "rtsp/host.h"

namespace velmora::rtsp {

// `host` is copied into every handler; what it points at lives as long as the runtime.
void register_mirroring_commands(commands::CommandRegistry& registry, RtspHost host);

}  // namespace velmora::rtsp
