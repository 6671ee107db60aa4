// The commands that move one file between this computer and a WebDAV peer through the back end:
// upload_webdav_local_file and download_webdav_remote_file.
#pragma once

#include <functional>
#include <string>

#include "app/managed_states.h"
#include "commands/registry.h"
#include "records/json/value.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::webdav_client {

struct WebdavClientDeps {
  // Outlive the registry; the cancel commands set the flags these hold.
  app::TransferCancelSlot* upload_slot = nullptr;
  app::TransferCancelSlot* download_slot = nullptr;
  // The transfers wait on the network and the disk here, never on a runtime worker.
  boost::asio::thread_pool* blocking = nullptr;
  // Any thread; delivers to every window.
  std::function<void(const std::string& name, const json::Value& payload)> emit;
};

void register_webdav_client_commands(commands::CommandRegistry& registry, WebdavClientDeps deps);

}  // namespace velmora::webdav_client
