// The ini is read where the preparation copies it from, so the API port always matches the
// configuration the server is started with.
#include "rtsp/media_server_endpoint.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "rtsp/media_server.h"
#include "rtsp/media_server_api.h"
#include "rtsp/media_server_config.h"

namespace velmora::rtsp {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::uint16_t media_server_api_port(std::string_view ini) {
  const auto value = ini_value(ini, "api", "port");
  if (!value || value->empty()) {
    return kDefaultMediaServerApiPort;
  }
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), port);
  if (ec != std::errc() || end != value->data() + value->size() || port == 0) {
    return kDefaultMediaServerApiPort;
  }
  return port;
}

std::uint16_t media_server_api_port(const RtspPaths& paths) {
  std::optional<std::string> ini;
  if (paths.resource_dir) {
    if (auto dir = paths.resource_dir()) {
      ini = read_text(*dir / kMediaServerConfigResource);
    }
  }
  if (!ini && !paths.project_dir.empty()) {
    ini = read_text(paths.project_dir / kMediaServerConfigResource);
  }
  return ini ? media_server_api_port(*ini) : kDefaultMediaServerApiPort;
}

}  // namespace velmora::rtsp
