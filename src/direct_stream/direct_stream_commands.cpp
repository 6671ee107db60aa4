// The start budget is a fixed record.
#include "direct_stream/direct_stream_commands.h"

#include "records/records/gst_cache.h"

namespace velmora::direct_stream {

void register_direct_stream_commands(commands::CommandRegistry& registry) {
  registry.sync("get_direct_start_timeout_policy",
                [] { return records::direct_start_timeout_policy(); });
}

}  // namespace velmora::direct_stream
