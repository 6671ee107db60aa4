// The opener's argument lists; the children themselves start through base/process.
#include "platform/shell/opener.h"

namespace velmora::shell {

std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv) {
  base::ProcessSpec launch;
  launch.argv = argv;
  launch.stdout_mode = base::Stdio::null;
  launch.stderr_mode = base::Stdio::null;
  launch.own_group = false;
  auto done = base::run(launch);
  if (!done) {
    return std::unexpected(done.error());
  }
  return done->status.shell_code();
}

std::vector<std::string> open_url_argv(const std::string& url) {
  return {"xdg-open", url};
}

std::vector<std::string> open_path_argv(const std::filesystem::path& path) {
  return {"gio", "open", path.string()};
}

std::vector<std::string> reveal_path_argv(const std::filesystem::path& path) {
  // The GVariant text of an array with one string: the URI holds no quote or backslash (it is
  // percent-encoded), so single quotes delimit it safely.
  return {"gdbus",
          "call",
          "--session",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1.ShowItems",
          "['" + file_uri(path) + "']",
          ""};
}

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool is_openable_url(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  std::string scheme = url.substr(0, colon);
  for (auto& c : scheme) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (scheme == "http" || scheme == "https") {
    return url.compare(colon, 3, "://") == 0 && url.size() > colon + 3;
  }
  return scheme == "mailto" || scheme == "tel";
}

}  // namespace velmora::shell
