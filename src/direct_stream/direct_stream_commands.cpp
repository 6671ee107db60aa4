// The start budget is a fixed record; the relaunch only wakes the television's app again.
#include "direct_stream/direct_stream_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "direct_stream/wake_up.h"
#include "records/records/gst_cache.h"

namespace velmora::direct_stream {

void register_direct_stream_commands(commands::CommandRegistry& registry) {
  registry.sync("get_direct_start_timeout_policy",
                [] { return records::direct_start_timeout_policy(); });
  registry.async(
      "relaunch_direct_streaming",
      [](std::string host, std::optional<std::uint16_t> device_port, std::string device_name) {
        return send_udp_wakeup(std::move(host), device_port, std::move(device_name));
      });
}

}  // namespace velmora::direct_stream
