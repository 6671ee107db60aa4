// Names, identifiers and the identifier table of the capture sources.
#include "sources/video_source.h"

#include <limits>
#include <string_view>
#include <utility>

#include "base/base64.h"
#include "sources/png_image.h"
#include "sources/source_id.h"

namespace velmora::sources {

namespace {

constexpr std::string_view kMonitorPrefix = "monitor-";
constexpr std::string_view kWindowPrefix = "window-";

VideoSource monitor_source(const capture::SourceMonitor& monitor, std::size_t index) {
  const capture::MonitorInfo& area = monitor.geometry;
  std::string name = monitor.name ? *monitor.name : "屏幕 " + std::to_string(index + 1);
  if (monitor.primary) {
    name += " (主屏)";
  }
  return VideoSource{
      .id = std::string(kMonitorPrefix) + std::to_string(index),
      .name = std::move(name),
      .type = "monitor",
      .thumbnail = std::nullopt,
      .app_icon = std::nullopt,
      .monitor_index = static_cast<std::uint32_t>(index),
      .monitor_handle = area.handle & 0xffffffffU,
      .x = area.x,
      .y = area.y,
      .width = area.width,
      .height = area.height,
  };
}

std::optional<std::string> encoded_icon(const std::optional<capture::Image>& icon) {
  if (!icon) {
    return std::nullopt;
  }
  auto png = encode_png(*icon);
  if (!png) {
    return std::nullopt;
  }
  return base::base64_encode(*png);
}

std::optional<VideoSource> window_source(const capture::SourceWindow& window) {
  std::string shown;
  if (!window.title.empty() && !window.app_name.empty()) {
    shown = window.title + " - " + window.app_name;
  } else if (!window.title.empty()) {
    shown = window.title;
  } else if (!window.app_name.empty()) {
    shown = window.app_name;
  } else {
    return std::nullopt;
  }
  const auto id32 = static_cast<std::uint32_t>(window.id & 0xffffffffU);
  return VideoSource{
      .id = std::string(kWindowPrefix) + std::to_string(id32),
      .name = "[窗口] " + shown,
      .type = "window",
      .thumbnail = std::nullopt,
      .app_icon = encoded_icon(window.icon),
      .monitor_index = std::nullopt,
      .monitor_handle = std::nullopt,
      .x = window.x,
      .y = window.y,
      .width = window.width,
      .height = window.height,
  };
}

}  // namespace

std::vector<VideoSource> get_video_sources(capture::SourceCapture& capture) {
  capture::SourceListing listing = capture.list_sources();
  std::vector<VideoSource> out;
  if (listing.monitors) {
    out.reserve(listing.monitors->size() + (listing.windows ? listing.windows->size() : 0));
    for (std::size_t i = 0; i < listing.monitors->size(); ++i) {
      out.push_back(monitor_source((*listing.monitors)[i], i));
    }
  }
  if (listing.windows) {
    for (const auto& window : *listing.windows) {
      if (auto source = window_source(window)) {
        out.push_back(std::move(*source));
      }
    }
  }
  return out;
}

std::optional<std::string> get_window_app_icon(capture::SourceCapture& capture,
                                               std::uint32_t window_id) {
  return encoded_icon(capture.window_icon(window_id));
}

capture::Snapshot capture_source_image(capture::SourceCapture& capture, std::string source_id) {
  const std::string_view id = source_id;
  if (id.size() >= kMonitorPrefix.size() && id.starts_with(kMonitorPrefix)) {
    auto index =
        parse_unsigned(id.substr(kMonitorPrefix.size()), std::numeric_limits<std::uint64_t>::max());
    if (!index) {
      return std::nullopt;
    }
    return capture.capture_monitor(*index);
  }
  if (id.size() > kWindowPrefix.size() && id.starts_with(kWindowPrefix)) {
    auto number =
        parse_unsigned(id.substr(kWindowPrefix.size()), std::numeric_limits<std::uint32_t>::max());
    if (!number) {
      return std::nullopt;
    }
    return capture.capture_window(static_cast<std::uint32_t>(*number));
  }
  return std::nullopt;
}

}  // namespace velmora::sources
