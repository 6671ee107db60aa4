// What MediaServer is told at its start: the command line (configuration file, log folder, log
// level, thread hint) and the configuration file's ports and API secret.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velmora::mediaserver {

struct LaunchOptions {
  std::filesystem::path config_path;  // -c
  std::filesystem::path log_dir;      // --log-dir
  int log_level = 0;                  // -l: 0 writes every line, higher levels drop debug lines
  int max_threads = 3;                // -m: accepted for the launcher's sake; the pools are fixed
};

// Reads "-c FILE --log-dir DIR -l N -m N" (any order, each once, all four required).
std::expected<LaunchOptions, std::string> parse_launch_args(std::span<const std::string_view> args);

struct ServerSettings {
  std::uint16_t rtsp_port = 8554;
  std::uint16_t api_port = 39345;
  std::string secret;
};

// Reads the ini text: "[section]" lines, "key=value" lines, ";" and "#" comments. Uses [rtsp]
// port, [api] port and [api] secret; other keys are ignored. An empty secret is refused so that
// the API never runs open.
std::expected<ServerSettings, std::string> parse_settings(std::string_view ini_text);

std::expected<ServerSettings, std::string> load_settings(const std::filesystem::path& path);

}  // namespace velmora::mediaserver
