// Pure argument rewriting; the monitors come from the caller's RandR listing.
#include "platform/capture/ffmpeg_grab.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>

namespace velmora::capture {

namespace {

constexpr std::string_view kSourcePrefix = "ddagrab=";
constexpr std::string_view kHwDownload = "hwdownload,";

std::map<std::string, std::string, std::less<>> parse_options(std::string_view text) {
  std::map<std::string, std::string, std::less<>> options;
  while (!text.empty()) {
    const auto colon = text.find(':');
    std::string_view item = text.substr(0, colon);
    const auto equals = item.find('=');
    if (equals != std::string_view::npos) {
      options.emplace(std::string(item.substr(0, equals)), std::string(item.substr(equals + 1)));
    }
    if (colon == std::string_view::npos) {
      break;
    }
    text.remove_prefix(colon + 1);
  }
  return options;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::expected<std::vector<std::string>, std::string>
ddagrab_to_x11grab(std::vector<std::string> args,
                   const std::vector<MonitorInfo>& monitors,
                   std::string_view display) {
  std::size_t at = 0;
  while (at + 3 < args.size() &&
         !(args[at] == "-f" && args[at + 1] == "lavfi" && args[at + 2] == "-i" &&
           args[at + 3].starts_with(kSourcePrefix))) {
    ++at;
  }
  if (at + 3 >= args.size()) {
    return args;
  }
  const auto options = parse_options(std::string_view(args[at + 3]).substr(kSourcePrefix.size()));
  auto option = [&options](std::string_view key, std::string_view fallback) {
    auto found = options.find(key);
    return found == options.end() ? std::string(fallback) : found->second;
  };
  const auto index = number(option("output_idx", "0"));
  if (!index || *index >= monitors.size()) {
    return std::unexpected("ddagrab output_idx=" + option("output_idx", "0") +
                           " names no monitor (" + std::to_string(monitors.size()) + " listed)");
  }
  const MonitorInfo& monitor = monitors[*index];
  const std::uint64_t offset_x = number(option("offset_x", "0")).value_or(0);
  const std::uint64_t offset_y = number(option("offset_y", "0")).value_or(0);
  if (offset_x >= monitor.width || offset_y >= monitor.height) {
    return std::unexpected("ddagrab offset " + std::to_string(offset_x) + "," +
                           std::to_string(offset_y) + " lies outside monitor " +
                           std::to_string(*index) + " (" + std::to_string(monitor.width) + "x" +
                           std::to_string(monitor.height) + ")");
  }
  // A region that runs past the monitor's edge is cut at it, as Desktop Duplication cannot
  // capture beyond its output either.
  std::uint64_t width = monitor.width - offset_x;
  std::uint64_t height = monitor.height - offset_y;
  const std::string size = option("video_size", "");
  if (const auto cross = size.find('x'); cross != std::string::npos) {
    auto w = number(std::string_view(size).substr(0, cross));
    auto h = number(std::string_view(size).substr(cross + 1));
    if (w && h && *w > 0 && *h > 0) {
      width = std::min(width, *w);
      height = std::min(height, *h);
    }
  }
  const std::string origin = std::string(display) + "+" +
                             std::to_string(monitor.x + static_cast<std::int64_t>(offset_x)) + "," +
                             std::to_string(monitor.y + static_cast<std::int64_t>(offset_y));
  std::vector<std::string> grab = {
      "-f",          "x11grab",
      "-framerate",  option("framerate", "30"),
      "-draw_mouse", option("draw_mouse", "1"),
      "-video_size", std::to_string(width) + "x" + std::to_string(height),
      "-i",          origin};
  args.erase(args.begin() + static_cast<std::ptrdiff_t>(at),
             args.begin() + static_cast<std::ptrdiff_t>(at + 4));
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), grab.begin(), grab.end());
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-vf" && args[i + 1].starts_with(kHwDownload)) {
      args[i + 1].erase(0, kHwDownload.size());
    }
  }
  return args;
}

}  // namespace velmora::capture
