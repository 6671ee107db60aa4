// How much of a captured window lies on a monitor.
#pragma once

#include <cstdint>

#include "records/records/log_formatters.h"

namespace velmora::records {

// right = left + width, bottom = top + height.
struct WindowRect {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
};

// Area of the intersection in pixels; 0 when they only touch or do not meet.
std::int64_t monitor_overlap_area(const WindowRect& window, const MonitorDescription& monitor);

}  // namespace velmora::records
