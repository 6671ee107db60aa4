// Parsing of the harness's flags.
#include "tests/harness/harness_options.h"

#include <charconv>

namespace velmora::harness {

std::expected<HarnessOptions, std::string> parse_options(const std::vector<std::string>& args) {
  const std::string usage =
      "usage: velmoracast_ipc_harness [--listen 127.0.0.1:PORT] [--stdio] [--data-dir DIR] "
      "[--autostart] [--allow-loopback-http] [--test-hooks] [--manual-clock] "
      "[--adapters FILE] [--host-answers FILE] "
      "[--network-watch-ms MS] [--hangup-refresh-ms MS] [--shell headless|gtk] "
      "[--resource-dir DIR] [--media-server-secret TEXT]";
  HarnessOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& arg = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 < args.size()) {
        return args[++i];
      }
      return std::nullopt;
    };
    if (arg == "--stdio") {
      options.stdio = true;
    } else if (arg == "--autostart") {
      options.autostart = true;
    } else if (arg == "--allow-loopback-http") {
      options.allow_loopback_http = true;
    } else if (arg == "--test-hooks") {
      options.test_hooks = true;
    } else if (arg == "--manual-clock") {
      options.manual_clock = true;
    } else if (arg == "--shell") {
      auto kind = value();
      if (kind == "gtk") {
        options.shell = ShellKind::gtk;
      } else if (kind == "headless") {
        options.shell = ShellKind::headless;
      } else {
        return std::unexpected("--shell needs headless or gtk\n" + usage);
      }
    } else if (arg == "--adapters") {
      auto file = value();
      if (!file || file->empty()) {
        return std::unexpected("--adapters needs a file\n" + usage);
      }
      options.adapters_file = *file;
    } else if (arg == "--host-answers") {
      auto file = value();
      if (!file || file->empty()) {
        return std::unexpected("--host-answers needs a file\n" + usage);
      }
      options.host_answers_file = *file;
    } else if (arg == "--network-watch-ms" || arg == "--hangup-refresh-ms") {
      auto text = value();
      std::uint32_t ms = 0;
      if (!text || text->empty() ||
          std::from_chars(text->data(), text->data() + text->size(), ms).ptr !=
              text->data() + text->size()) {
        return std::unexpected(arg + " needs milliseconds\n" + usage);
      }
      (arg == "--network-watch-ms" ? options.network_watch_ms : options.hangup_refresh_ms) = ms;
    } else if (arg == "--resource-dir") {
      auto dir = value();
      if (!dir) {
        return std::unexpected("--resource-dir needs a folder\n" + usage);
      }
      options.resource_dir = *dir;
    } else if (arg == "--media-server-secret") {
      auto secret = value();
      if (!secret || secret->empty()) {
        return std::unexpected("--media-server-secret needs a text\n" + usage);
      }
      options.media_server_secret = *secret;
    } else if (arg == "--data-dir") {
      auto dir = value();
      if (!dir || dir->empty()) {
        return std::unexpected("--data-dir needs a folder\n" + usage);
      }
      options.data_dir = *dir;
    } else if (arg == "--listen") {
      auto where = value();
      auto colon = where ? where->rfind(':') : std::string::npos;
      if (!where || colon == std::string::npos || colon == 0) {
        return std::unexpected("--listen needs HOST:PORT\n" + usage);
      }
      unsigned port = 0;
      auto digits = where->substr(colon + 1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (ec != std::errc() || end != digits.data() + digits.size() || port > 65535) {
        return std::unexpected("--listen: bad port " + digits + "\n" + usage);
      }
      std::string host = where->substr(0, colon);
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
      }
      options.listen_host = host;
      options.listen_port = static_cast<std::uint16_t>(port);
    } else {
      return std::unexpected("unknown argument " + arg + "\n" + usage);
    }
  }
  if (!options.stdio && !options.listen_host) {
    return std::unexpected("give --listen, --stdio or both\n" + usage);
  }
  return options;
}

}  // namespace velmora::harness
