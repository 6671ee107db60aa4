// The file-transfer receiving commands: the receive switch, the server's start, status and
// stop, the received-file records and the clearing of the feature's folders.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "commands/registry.h"
#include "local_servers/transfer/transfer_server.h"

namespace velmora::transfer {

struct TransferCommandsDeps {
  TransferServerDeps server;
  // The application local data folder: "file-transfer-outbox" and "file-transfer-text".
  std::function<std::expected<std::filesystem::path, std::string>()> app_local_data_dir;
};

void register_transfer_commands(commands::CommandRegistry& registry, TransferCommandsDeps deps);

// The clearing, in its order: the server stopped, then "file-transfer" and
// "file-transfer-webdav" of the application data folder, then "file-transfer-outbox" and
// "file-transfer-text" of the local one; the first failure ends it.
boost::asio::awaitable<std::expected<void, std::string>>
clear_file_transfer_local_data(TransferCommandsDeps deps);

// Saves the switch; switching off stops the server. Announces the new value.
boost::asio::awaitable<std::expected<void, std::string>>
set_transfer_receive_enabled(TransferCommandsDeps deps, bool enabled);

}  // namespace velmora::transfer
