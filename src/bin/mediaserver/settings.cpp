#include "bin/mediaserver/settings.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/ascii.h"
#include "base/utf8.h"

namespace velmora::mediaserver {

namespace {

std::optional<int> read_int(std::string_view text) {
  int value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

std::expected<std::uint16_t, std::string> read_port(std::string_view key, std::string_view text) {
  auto value = read_int(text);
  if (!value || *value < 1 || *value > 65535) {
    return std::unexpected(std::string(key) + " is not a port: " + std::string(text));
  }
  return static_cast<std::uint16_t>(*value);
}

}  // namespace

std::expected<LaunchOptions, std::string>
parse_launch_args(std::span<const std::string_view> args) {
  LaunchOptions options;
  bool has_config = false;
  bool has_log_dir = false;
  bool has_level = false;
  bool has_threads = false;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string_view name = args[i];
    if (i + 1 >= args.size()) {
      return std::unexpected("missing value after " + std::string(name));
    }
    const std::string_view value = args[i + 1];
    bool* seen = nullptr;
    if (name == "-c") {
      seen = &has_config;
      options.config_path = std::string(value);
    } else if (name == "--log-dir") {
      seen = &has_log_dir;
      options.log_dir = std::string(value);
    } else if (name == "-l" || name == "-m") {
      seen = name == "-l" ? &has_level : &has_threads;
      auto number = read_int(value);
      if (!number || *number < 0) {
        return std::unexpected("not a number after " + std::string(name) + ": " +
                               std::string(value));
      }
      (name == "-l" ? options.log_level : options.max_threads) = *number;
    } else {
      return std::unexpected("unknown argument: " + std::string(name));
    }
    if (*seen) {
      return std::unexpected("argument given twice: " + std::string(name));
    }
    *seen = true;
  }
  if (!has_config || !has_log_dir || !has_level || !has_threads) {
    return std::unexpected(
        std::string("usage: MediaServer -c CONFIG --log-dir DIR -l LEVEL -m THREADS"));
  }
  return options;
}

std::expected<ServerSettings, std::string> parse_settings(std::string_view ini_text) {
  ServerSettings settings;
  std::string section;
  std::istringstream lines{std::string(ini_text)};
  std::string raw;
  int number = 0;
  while (std::getline(lines, raw)) {
    ++number;
    const std::string_view line = base::trim_unicode_space(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') {
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') {
        return std::unexpected("line " + std::to_string(number) + ": unclosed section");
      }
      section = base::lower_ascii(base::trim_unicode_space(line.substr(1, line.size() - 2)));
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      return std::unexpected("line " + std::to_string(number) + ": no '=' in setting");
    }
    const std::string key =
        section + "." + base::lower_ascii(base::trim_unicode_space(line.substr(0, equals)));
    const std::string_view value = base::trim_unicode_space(line.substr(equals + 1));
    if (key == "rtsp.port" || key == "api.port") {
      auto port = read_port(key, value);
      if (!port) {
        return std::unexpected("line " + std::to_string(number) + ": " + port.error());
      }
      (key == "rtsp.port" ? settings.rtsp_port : settings.api_port) = *port;
    } else if (key == "api.secret") {
      settings.secret = std::string(value);
    }
  }
  if (settings.secret.empty()) {
    return std::unexpected(std::string("[api] secret is not set"));
  }
  if (settings.rtsp_port == settings.api_port) {
    return std::unexpected(std::string("[rtsp] port and [api] port are the same"));
  }
  return settings;
}

std::expected<ServerSettings, std::string> load_settings(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected("cannot read " + base::path_text(path));
  }
  std::stringstream text;
  text << in.rdbuf();
  auto settings = parse_settings(text.str());
  if (!settings) {
    return std::unexpected(base::path_text(path) + ": " + settings.error());
  }
  return settings;
}

}  // namespace velmora::mediaserver
