// The log commands of the web user interface: front-end lines, the newest log read back, a view
// saved to a file, and the log bundle exported.
#pragma once

#include <functional>
#include <string>

#include "commands/registry.h"
#include "logs/log_bundle.h"
#include "logs/log_history.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::logs {

struct LogsDeps {
  LogDirFn log_dir;
  BundleDeps bundle;
  // Shows the exported bundle selected in the file manager.
  std::function<void(const std::string& path)> reveal;
  // The bundle is packed here, off the runtime's workers.
  boost::asio::thread_pool* blocking = nullptr;
};

void register_logs_commands(commands::CommandRegistry& registry, LogsDeps deps);

}  // namespace velmora::logs
