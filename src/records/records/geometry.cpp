// Window and monitor intersection.
#include "records/records/geometry.h"

#include <algorithm>
#include <limits>

namespace velmora::records {

std::int64_t monitor_overlap_area(const WindowRect& window, const MonitorDescription& monitor) {
  // Wide arithmetic: window edges are any 64-bit values, so differences must not overflow.
  using Wide = __int128;
  const Wide x = monitor.x;
  const Wide y = monitor.y;
  const Wide horizontal =
      std::min<Wide>(x + monitor.width, window.right) - std::max<Wide>(window.left, x);
  const Wide vertical =
      std::min<Wide>(y + monitor.height, window.bottom) - std::max<Wide>(window.top, y);
  if (horizontal <= 0 || vertical <= 0) {
    return 0;
  }
  const Wide area = horizontal * vertical;
  const Wide max = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(area > max ? max : area);
}

}  // namespace velmora::records
