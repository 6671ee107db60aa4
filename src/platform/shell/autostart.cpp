// XDG autostart entries, as freedesktop desktops read them at log-in.
#include "platform/shell/autostart.h"

#include <cstdlib>
#include <system_error>

#include "records/app_paths.h"

namespace velmora::shell {

namespace {

// Desktop Entry "Exec" quoting: the argument in double quotes with ", `, $ and \ escaped; and
// the value itself escapes "\" once more as a string value.
std::string quote_exec_argument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '%') {
      escaped += "%%";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::expected<std::filesystem::path, std::string> entry_path(const std::string& identifier) {
  auto dir = autostart_dir();
  if (!dir) {
    return std::unexpected(dir.error());
  }
  return *dir / (identifier + ".desktop");
}

}  // namespace

std::expected<std::filesystem::path, std::string> autostart_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / "autostart";
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / ".config" / "autostart";
  }
  return std::unexpected(std::string("neither XDG_CONFIG_HOME nor HOME names an absolute folder"));
}

std::string autostart_desktop_text(const AutostartEntry& entry) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + entry.name + "\n";
  text += "Exec=" + quote_exec_argument(entry.program.string()) + " --autostart\n";
  text += "Terminal=false\n";
  text += "NoDisplay=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::expected<bool, std::string> autostart_is_enabled(const std::string& identifier) {
  auto path = entry_path(identifier);
  if (!path) {
    return std::unexpected(path.error());
  }
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) {
    return false;
  }
  auto text = paths::read_file(*path);
  if (!text) {
    return std::unexpected(text.error());
  }
  if (text->find("\nHidden=true") != std::string::npos ||
      text->find("\nX-GNOME-Autostart-enabled=false") != std::string::npos) {
    return false;
  }
  return true;
}

std::expected<void, std::string> autostart_enable(const AutostartEntry& entry) {
  auto path = entry_path(entry.identifier);
  if (!path) {
    return std::unexpected(path.error());
  }
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) {
    return std::unexpected("cannot create " + path->parent_path().string() + ": " + ec.message());
  }
  return paths::write_file_atomic(*path, autostart_desktop_text(entry));
}

std::expected<void, std::string> autostart_disable(const std::string& identifier) {
  auto path = entry_path(identifier);
  if (!path) {
    return std::unexpected(path.error());
  }
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) {
    return std::unexpected("cannot remove " + path->string() + ": " + ec.message());
  }
  return {};
}

std::filesystem::path current_program() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace velmora::shell
