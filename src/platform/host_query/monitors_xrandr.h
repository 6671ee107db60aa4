// Monitor enumeration through XRandR on the display named by DISPLAY.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/host_query/host_query.h"

namespace velmora::host_query {

// Blocks while the X server answers; callers apply the time limit.
std::expected<std::vector<MonitorInfo>, std::string> list_xrandr_monitors();

}  // namespace velmora::host_query
