// The local-file commands of the web user interface: open, reveal, delete and read a file, the
// clipboard's file list, the transfer-receiving switch, and the cancels of the WebDAV transfers
// and of a transcoding.
#pragma once

#include "app/file_actions.h"
#include "app/managed_states.h"
#include "commands/registry.h"
#include "local_files/file_commands.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::local_files {

struct LocalFilesDeps {
  app::Launcher launch;
  UriListReader read_uri_list;
  // Outlive the registry.
  app::TransferCancelSlot* webdav_upload = nullptr;
  app::TransferCancelSlot* webdav_download = nullptr;
  app::TranscodeState* transcode = nullptr;
  // Previews are read and encoded here, never on the main thread or a runtime worker.
  boost::asio::thread_pool* blocking = nullptr;
};

void register_local_files_commands(commands::CommandRegistry& registry, LocalFilesDeps deps);

// Takes the task's cancel sender out of its entry and signals it once. An unknown id, a sender
// already taken or a poisoned state change nothing.
void cancel_transcode_task(app::TranscodeState& state, const std::string& id);

}  // namespace velmora::local_files
