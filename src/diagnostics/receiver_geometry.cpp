// Sizing and placing rules of the phone receiver window.
#include "diagnostics/receiver_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::diagnostics {

MonitorMetrics monitor_metrics_from(const std::optional<PhysicalMonitor>& monitor) {
  if (!monitor) {
    return MonitorMetrics{};
  }
  MonitorMetrics m;
  m.scale = std::max(monitor->scale, 0.5);
  m.work_width = monitor->work_width / m.scale;
  m.work_height = monitor->work_height / m.scale;
  m.monitor_width = monitor->width / m.scale;
  m.monitor_height = monitor->height / m.scale;
  m.work_x = monitor->work_x;
  m.work_y = monitor->work_y;
  m.monitor_x = monitor->x;
  m.monitor_y = monitor->y;
  return m;
}

std::int64_t round_half_away(double value) {
  return static_cast<std::int64_t>(std::round(value));
}

std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::clamp(value, kMin, kMax));
}

LogicalSize new_window_inner_size(const MonitorMetrics& m) {
  std::int64_t content_height =
      round_half_away(std::max(m.work_height - kChromeWithoutKeys - kWorkMargin, kMinContentSide));
  std::int64_t content_width =
      round_half_away(kPortraitRatio * static_cast<double>(content_height));
  return {content_width + static_cast<std::int64_t>(kHorizontalChrome),
          content_height + static_cast<std::int64_t>(kChromeWithoutKeys)};
}

std::int32_t new_window_x(const MonitorMetrics& m, std::int32_t outer_width) {
  return saturate_i32(
      static_cast<double>(m.work_x) +
      static_cast<double>(round_half_away((m.work_width * m.scale - outer_width) * 0.5)));
}

std::int32_t new_window_y(const MonitorMetrics& m) {
  return saturate_i32(static_cast<double>(m.work_y) + kNewWindowTopOffset);
}

double vertical_ratio(std::optional<double> stored) {
  if (stored && std::isfinite(*stored) && *stored >= 0.2 && *stored <= 3.0) {
    return *stored;
  }
  return kPortraitRatio;
}

LogicalSize fit_inner_size(const MonitorMetrics& m,
                           bool vertical,
                           bool landscape,
                           bool keys_shown,
                           std::optional<double> stored_ratio) {
  if (vertical) {
    std::int64_t height = round_half_away(std::max(m.monitor_height, kMinContentSide));
    std::int64_t width =
        round_half_away(static_cast<double>(height) * vertical_ratio(stored_ratio));
    return {width, height};
  }
  double chrome = keys_shown ? kChromeWithKeys : kChromeWithoutKeys;
  std::int64_t content_width = 0;
  std::int64_t content_height = 0;
  if (landscape) {
    content_width =
        round_half_away(std::max(m.work_width - kHorizontalChrome - kWorkMargin, kMinContentSide));
    content_height = round_half_away(static_cast<double>(content_width) * kPortraitRatio);
  } else {
    content_height =
        round_half_away(std::max(m.work_height - chrome - kWorkMargin, kMinContentSide));
    content_width = round_half_away(static_cast<double>(content_height) * kPortraitRatio);
  }
  return {content_width + static_cast<std::int64_t>(kHorizontalChrome),
          content_height + static_cast<std::int64_t>(chrome)};
}

std::int32_t keep_centre(std::int32_t old_pos, std::int32_t old_size, std::int32_t new_size) {
  // Wrapping 32-bit arithmetic as the window system's coordinates are; division truncates.
  auto diff = static_cast<std::int32_t>(static_cast<std::uint32_t>(old_size) -
                                        static_cast<std::uint32_t>(new_size));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(old_pos) +
                                   static_cast<std::uint32_t>(diff / 2));
}

bool is_storable_ratio(std::optional<double> aspect) {
  return aspect && std::isfinite(*aspect) && *aspect > 0;
}

}  // namespace velmora::diagnostics
