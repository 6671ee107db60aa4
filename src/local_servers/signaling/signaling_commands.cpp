#include "local_servers/signaling/signaling_commands.h"

#include "local_servers/signaling/signaling_server.h"

namespace velmora::signaling {

void register_signaling_commands(commands::CommandRegistry& registry) {
  registry.async("start_signaling_server",
                 [](std::uint16_t port) { return start_signaling_server(port); });
}

}  // namespace velmora::signaling
