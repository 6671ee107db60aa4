// Tray entries are addressed by the ids the setup hook stored; the shell call runs here on the
// main thread, like every synchronous command.
#include "local_files/app_commands.h"

#include "ipc/ipc.h"
#include "records/json/record.h"

namespace velmora::local_files {

std::expected<void, std::string> set_tray_mirror_text(app::MediaServerState& state,
                                                      const std::string& text) {
  auto tray = state.tray.lock();
  if (!tray) {
    return std::unexpected(tray.error());
  }
  if (auto& handles = **tray; handles && handles->shell != nullptr) {
    (void)handles->shell->set_menu_text(handles->mirror, text);
  }
  return {};
}

std::expected<void, std::string> set_tray_autostart(app::MediaServerState& state, bool enabled) {
  auto tray = state.tray.lock();
  if (!tray) {
    return std::unexpected(tray.error());
  }
  if (auto& handles = **tray; handles && handles->shell != nullptr) {
    (void)handles->shell->set_menu_checked(handles->autostart, enabled);
  }
  return {};
}

std::expected<void, std::string> open_main_devtools(shell::Shell& shell,
                                                    InspectorOpener open_inspector) {
  if (!shell.window_exists(shell::kMainWindow)) {
    return std::unexpected(std::string("未找到主窗口"));
  }
  if (open_inspector) {
    shell.post_to_main([open = std::move(open_inspector)] { open(shell::kMainWindow); });
  }
  return {};
}

void emit_webdav_download_progress(const records::WebdavDownloadProgress& progress) {
  try {
    ipc::emit("webdav-download-progress", json::to_value(progress));
  } catch (...) {
    // The transfer goes on without its progress line.
  }
}

}  // namespace velmora::local_files
