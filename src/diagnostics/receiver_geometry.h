// Pure sizing and placing rules of the phone receiver window, over injected monitor metrics.
// Sizes are logical pixels, positions physical, unless a name says otherwise.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::diagnostics {

struct MonitorMetrics {
  double work_width = 1920;
  double work_height = 1040;
  double scale = 1.0;
  double monitor_width = 1920;
  double monitor_height = 1080;
  std::int32_t work_x = 0;
  std::int32_t work_y = 0;
  std::int32_t monitor_x = 0;
  std::int32_t monitor_y = 0;
};

// A monitor as the platform reports it: physical sizes and corners, its scale factor.
struct PhysicalMonitor {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::int32_t work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  double scale = 1.0;
};

inline constexpr double kPortraitRatio = 0.4555;
inline constexpr double kMinContentSide = 420;
inline constexpr double kChromeWithoutKeys = 58;
inline constexpr double kChromeWithKeys = 75;
inline constexpr double kWorkMargin = 60;
inline constexpr double kHorizontalChrome = 16;
inline constexpr int kMinInnerWidth = 300;
inline constexpr int kMinInnerHeight = 420;
inline constexpr std::int32_t kNewWindowTopOffset = 30;

struct LogicalSize {
  std::int64_t width = 0;
  std::int64_t height = 0;

  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// Scale at least 0.5; logical values are physical / scale. None gives the default record.
MonitorMetrics monitor_metrics_from(const std::optional<PhysicalMonitor>& monitor);

// Nearest integer, halves away from zero.
std::int64_t round_half_away(double value);

// Saturated to the signed 32-bit range; NaN gives 0.
std::int32_t saturate_i32(double value);

// Inner size of a new window (portrait, no key bar).
LogicalSize new_window_inner_size(const MonitorMetrics& m);

// Outer position of a new window: centred on the work area, 30 physical pixels below its top.
std::int32_t new_window_x(const MonitorMetrics& m, std::int32_t outer_width);
std::int32_t new_window_y(const MonitorMetrics& m);

// The stored ratio when usable (finite, 0.2..3.0), else the portrait ratio.
double vertical_ratio(std::optional<double> stored);

// Target inner size of a fit.
LogicalSize fit_inner_size(const MonitorMetrics& m,
                           bool vertical,
                           bool landscape,
                           bool keys_shown,
                           std::optional<double> stored_ratio);

// Keeps the centre: old + (old_size - new_size) / 2, truncated toward zero.
std::int32_t keep_centre(std::int32_t old_pos, std::int32_t old_size, std::int32_t new_size);

// The ratio worth storing: present, finite and above zero.
bool is_storable_ratio(std::optional<double> aspect);

}  // namespace velmora::diagnostics
