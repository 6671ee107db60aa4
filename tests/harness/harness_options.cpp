// Parsing of the harness's flags.
#include "tests/harness/harness_options.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::harness {

namespace {

// "2560x1440:2560x1400:1.5": the size, the work area's size from the top left, the scale.
std::optional<shell::MonitorInfo> parse_monitor(std::string_view text) {
  const auto whole_number = [](std::string_view part, int& out) {
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
    return error == std::errc() && end == part.data() + part.size() && out > 0;
  };
  const auto size = [&](std::string_view part, shell::Size& out) {
    const auto x = part.find('x');
    return x != std::string_view::npos && whole_number(part.substr(0, x), out.width) &&
           whole_number(part.substr(x + 1), out.height);
  };
  const auto first = text.find(':');
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) {
    return std::nullopt;
  }
  shell::MonitorInfo monitor;
  const std::string scale(text.substr(second + 1));
  char* end = nullptr;
  monitor.scale_factor = std::strtod(scale.c_str(), &end);
  if (!size(text.substr(0, first), monitor.size) ||
      !size(text.substr(first + 1, second - first - 1), monitor.work_size) || scale.empty() ||
      end != scale.c_str() + scale.size() || !(monitor.scale_factor > 0) ||
      monitor.work_size.width > monitor.size.width ||
      monitor.work_size.height > monitor.size.height) {
    return std::nullopt;
  }
  return monitor;
}

}  // namespace

std::expected<HarnessOptions, std::string> parse_options(const std::vector<std::string>& args) {
  const std::string usage =
      "usage: velmoracast_ipc_harness [--listen 127.0.0.1:PORT] [--stdio] [--data-dir DIR] "
      "[--autostart] [--allow-loopback-http] [--test-hooks] [--manual-clock] "
      "[--adapters FILE] [--host-answers FILE] "
      "[--network-watch-ms MS] [--hangup-refresh-ms MS] [--shell headless|gtk] [--blank-pages] "
      "[--resource-dir DIR] [--media-server-secret TEXT] [--monitor WxH:WxH:SCALE]";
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
    } else if (arg == "--blank-pages") {
      options.blank_pages = true;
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
    } else if (arg == "--monitor") {
      auto text = value();
      auto monitor = text ? parse_monitor(*text) : std::nullopt;
      if (!monitor) {
        return std::unexpected(
            "--monitor needs WxH:WxH:SCALE, for example 2560x1440:2560x1400:1.5\n" + usage);
      }
      options.monitor = *monitor;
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
