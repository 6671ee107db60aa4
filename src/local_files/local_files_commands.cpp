// The local-file commands over the shell's launcher, the clipboard and the transfer states.
#include "local_files/local_files_commands.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "base/await.h"
#include "local_files/cancel_slot.h"

namespace velmora::local_files {

namespace {

using Preview = std::expected<json::Value, std::string>;

// The bytes travel as a binary value, which the JSON writer writes as an array of numbers.
boost::asio::awaitable<Preview> read_preview_task(boost::asio::thread_pool* pool,
                                                  std::string path) {
  std::function<Preview()> work = [path]() -> Preview {
    auto bytes = read_local_file_bytes(path);
    if (!bytes) {
      return std::unexpected(std::move(bytes.error()));
    }
    return json::Value::binary(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
  };
  auto task = base::run_blocking(*pool, std::move(work));
  auto preview = co_await std::move(task);
  co_return preview;
}

}  // namespace

void cancel_transcode_task(app::TranscodeState& state, const std::string& id) {
  std::optional<app::TranscodeCancelSender> sender;
  if (auto tasks = state.tasks.lock()) {
    auto it = (*tasks)->find(id);
    if (it != (*tasks)->end() && it->second.cancel) {
      sender = std::move(it->second.cancel);
      it->second.cancel.reset();
    }
  }
  if (sender && *sender) {
    (*sender)();
  }
}

void register_local_files_commands(commands::CommandRegistry& registry, LocalFilesDeps deps) {
  auto shared = std::make_shared<const LocalFilesDeps>(std::move(deps));
  registry.sync("open_file_externally", [shared](const std::string& path) {
    return open_file_externally(shared->launch, path);
  });
  registry.sync("reveal_file_in_explorer", [shared](const std::string& path) {
    return reveal_file_in_explorer(shared->launch, path);
  });
  registry.sync("delete_local_file",
                [](const std::string& path) { return delete_local_file(path); });
  registry.async("read_local_file_bytes", [shared](std::string path) {
    return read_preview_task(shared->blocking, std::move(path));
  });
  registry.sync("read_clipboard_file_paths",
                [shared] { return read_clipboard_file_paths(shared->read_uri_list); });
  registry.sync("cancel_webdav_upload",
                [shared] { return cancel_transfer(*shared->webdav_upload); });
  registry.sync("cancel_webdav_download",
                [shared] { return cancel_transfer(*shared->webdav_download); });
  registry.sync("cancel_transcode_task",
                [shared](const std::string& id) { cancel_transcode_task(*shared->transcode, id); });
}

}  // namespace velmora::local_files
