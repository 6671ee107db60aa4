#include "local_servers/signaling/signaling_commands.h"

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/session_id.h"
#include "local_servers/signaling/signaling_server.h"
#include "local_servers/signaling/webrtc_log.h"
#include "records/app_paths.h"

namespace velmora::signaling {

namespace {

boost::asio::awaitable<commands::Answer> save_log(std::vector<std::string> logs) {
  auto_save_webrtc_log(logs, paths::log_dir, app::format_file_stamp());
  co_return json::Value(nullptr);
}

}  // namespace

void register_signaling_commands(commands::CommandRegistry& registry) {
  registry.async("start_signaling_server",
                 [](std::uint16_t port) { return start_signaling_server(port); });
  registry.async("auto_save_webrtc_log",
                 [](std::vector<std::string> logs) { return save_log(std::move(logs)); });
}

}  // namespace velmora::signaling
