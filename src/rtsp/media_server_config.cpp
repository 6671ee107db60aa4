// Writing the API secret into the media server's ini text, leaving every other byte alone.
#include "rtsp/media_server_config.h"

#include <cstddef>
#include <string>

namespace velmora::rtsp {

namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool is_section(std::string_view line) {
  line = trim(line);
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

bool is_secret_line(std::string_view line) {
  line = trim(line);
  const auto eq = line.find('=');
  return eq != std::string_view::npos && trim(line.substr(0, eq)) == "secret";
}

}  // namespace

std::string with_api_secret(std::string_view ini, std::string_view secret) {
  const std::string setting = "secret=" + std::string(secret);
  std::string out;
  bool in_api = false;
  bool written = false;
  std::string_view last_eol = "\n";
  std::size_t pos = 0;
  while (pos < ini.size()) {
    auto end = ini.find('\n', pos);
    std::string_view eol;
    std::string_view line;
    if (end == std::string_view::npos) {
      line = ini.substr(pos);
      pos = ini.size();
    } else {
      line = ini.substr(pos, end - pos);
      pos = end + 1;
      eol = "\n";
      if (line.ends_with('\r')) {
        line.remove_suffix(1);
        eol = "\r\n";
      }
      last_eol = eol;
    }
    if (is_section(line)) {
      if (in_api && !written) {
        out += setting;  // the section ended without one
        out += last_eol;
        written = true;
      }
      in_api = trim(line) == "[api]";
      out += line;
    } else if (in_api && is_secret_line(line)) {
      out += setting;
      written = true;
    } else {
      out += line;
    }
    out += eol;
  }
  if (!written) {
    if (!out.empty() && !out.ends_with('\n')) {
      out += last_eol;
    }
    if (!in_api) {
      out += "[api]";
      out += last_eol;
    }
    out += setting;
    out += last_eol;
  }
  return out;
}

std::optional<std::string>
ini_value(std::string_view ini, std::string_view section, std::string_view key) {
  std::optional<std::string> found;
  bool in_section = false;
  std::size_t pos = 0;
  while (pos < ini.size()) {
    auto end = ini.find('\n', pos);
    if (end == std::string_view::npos) {
      end = ini.size();
    }
    const std::string_view line = trim(ini.substr(pos, end - pos));
    pos = end + 1;
    if (is_section(line)) {
      in_section = line.substr(1, line.size() - 2) == section;
      continue;
    }
    const auto eq = line.find('=');
    if (in_section && eq != std::string_view::npos && trim(line.substr(0, eq)) == key) {
      found = std::string(trim(line.substr(eq + 1)));
    }
  }
  return found;
}

}  // namespace velmora::rtsp
