// The GStreamer runtime's command: prewarm_gstreamer.
#pragma once

#include <memory>

#include "commands/registry.h"
#include "gst_runtime/prewarm.h"

namespace velmora::gst {

// `prewarm` must outlive the registry's handlers.
void register_gst_runtime_commands(commands::CommandRegistry& registry,
                                   std::shared_ptr<Prewarm> prewarm);

}  // namespace velmora::gst
