// Points an ximagesrc at one monitor's rectangle of the X screen.
#pragma once

#include <algorithm>

#include <gst/gst.h>

#include "platform/host_query/host_query.h"

namespace velmora::gst_elements::detail {

// Null, or a monitor without a usable position and size, captures the whole screen.
inline void aim_at_monitor(GstElement* ximagesrc, const host_query::MonitorInfo* monitor) {
  if (monitor == nullptr || !monitor->x || !monitor->y || !monitor->width || !monitor->height ||
      *monitor->width == 0 || *monitor->height == 0) {
    g_object_set(ximagesrc, "startx", 0u, "starty", 0u, "endx", 0u, "endy", 0u, nullptr);
    return;
  }
  const guint x = static_cast<guint>(std::max(0, *monitor->x));
  const guint y = static_cast<guint>(std::max(0, *monitor->y));
  g_object_set(ximagesrc, "startx", x, "starty", y, "endx", x + *monitor->width - 1, "endy",
               y + *monitor->height - 1, nullptr);
}

}  // namespace velmora::gst_elements::detail
