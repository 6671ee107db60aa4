// The auxiliary windows (television console, debug log, file browser) and how the file
// browser's launch target travels in its page address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"

namespace velmora::commands {

// URL-safe base64 ("-" and "_") without padding.
std::string base64url_encode(std::string_view bytes);

// "/file-browser", or "/file-browser?payload=" + the encoded target.
std::string file_browser_route(const std::optional<std::string>& target);

shell::WindowOptions tv_console_window_options();
shell::WindowOptions debug_log_window_options();
shell::WindowOptions file_browser_window_options(const std::optional<std::string>& target);

}  // namespace velmora::commands
