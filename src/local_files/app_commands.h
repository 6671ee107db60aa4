// Small application commands: the tray's mirroring text and autostart mark, the developer
// tools of the main window and the WebDAV download progress event.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app/managed_states.h"
#include "platform/shell/shell.h"
#include "records/records/local_server.h"

namespace velmora::local_files {

// Main thread. Before the tray exists both do nothing; menu errors are dropped. Fail only on
// a poisoned state.
std::expected<void, std::string> set_tray_mirror_text(app::MediaServerState& state,
                                                      const std::string& text);
std::expected<void, std::string> set_tray_autostart(app::MediaServerState& state, bool enabled);

// Opens the web inspector of `label`, queued to the window event loop by the caller.
using InspectorOpener = std::function<void(const std::string& label)>;

// Main thread. "未找到主窗口" when the window "main" does not exist; otherwise queues
// `open_inspector` for it on the main loop.
std::expected<void, std::string> open_main_devtools(shell::Shell& shell,
                                                    InspectorOpener open_inspector);

// Emits "webdav-download-progress" to every window; a failure to emit is dropped.
void emit_webdav_download_progress(const records::WebdavDownloadProgress& progress);

}  // namespace velmora::local_files
