// The auxiliary windows (television console, debug log, file browser), how the file browser's
// launch target travels in its page address, and the main window's developer tools.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/await.h"
#include "commands/registry.h"
#include "platform/shell/shell.h"
#include "records/json/value.h"

namespace velmora::windows {

// "/file-browser", or "/file-browser?payload=" + the encoded target.
std::string file_browser_route(const std::optional<std::string>& target);

shell::WindowOptions tv_console_window_options();
shell::WindowOptions debug_log_window_options();
shell::WindowOptions file_browser_window_options(const std::optional<std::string>& target);

struct WindowsDeps {
  // Main thread only; outlives the registry.
  shell::Shell* shell = nullptr;
  base::Poster post_to_main;
  std::function<void(const std::string& name, const json::Value& payload)> emit;
};

// Main thread. "未找到主窗口" when the window "main" does not exist; otherwise queues the
// opening of its inspector on the main loop.
std::expected<void, std::string> open_main_devtools(shell::Shell& shell);

// create_tv_window, create_debug_log_window, create_file_browser_window and open_main_devtools.
void register_windows_commands(commands::CommandRegistry& registry, WindowsDeps deps);

}  // namespace velmora::windows
