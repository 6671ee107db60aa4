// prewarm_gstreamer answers at once and never fails.
#include "gst_runtime/gst_runtime_commands.h"

namespace velmora::gst {

void register_gst_runtime_commands(commands::CommandRegistry& registry,
                                   std::shared_ptr<Prewarm> prewarm) {
  registry.sync("prewarm_gstreamer", [prewarm] { prewarm->request(); });
}

}  // namespace velmora::gst
