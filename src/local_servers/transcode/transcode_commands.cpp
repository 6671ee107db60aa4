#include "local_servers/transcode/transcode_commands.h"

namespace velmora::transcode {

void register_transcode_commands(commands::CommandRegistry& registry, TranscodeDeps deps) {
  auto shared = std::make_shared<const TranscodeDeps>(std::move(deps));
  registry.async("start_transcode_task",
                 [shared](std::string id, records::TranscodeOptions options) {
                   return start_transcode_task(shared, std::move(id), std::move(options));
                 });
}

}  // namespace velmora::transcode
