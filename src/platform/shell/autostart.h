// Automatic start at log-on through an XDG autostart desktop entry that starts the program with
// the single argument "--autostart".
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora::shell {

struct AutostartEntry {
  std::string identifier;         // names the file: <identifier>.desktop
  std::string name;               // Name= of the entry
  std::filesystem::path program;  // absolute path of the executable
};

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is absolute, else $HOME/.config/autostart.
std::expected<std::filesystem::path, std::string> autostart_dir();

// The text of the desktop entry; Exec quotes the program per the Desktop Entry rules.
std::string autostart_desktop_text(const AutostartEntry& entry);

// Enabled: the file exists and has no "Hidden=true" / "X-GNOME-Autostart-enabled=false".
std::expected<bool, std::string> autostart_is_enabled(const std::string& identifier);
std::expected<void, std::string> autostart_enable(const AutostartEntry& entry);
// Removing an entry that is not there succeeds.
std::expected<void, std::string> autostart_disable(const std::string& identifier);

// /proc/self/exe.
std::filesystem::path current_program();

}  // namespace velmora::shell
