// XRRGetMonitors lists the active monitors in the server's order, primary first.
#include "platform/host_query/monitors_xrandr.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace velmora::host_query {

std::expected<std::vector<MonitorInfo>, std::string> list_xrandr_monitors() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return std::unexpected(std::string("cannot open X display"));
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  std::vector<MonitorInfo> out;
  for (int i = 0; monitors != nullptr && i < count; ++i) {
    const auto& m = monitors[i];
    MonitorInfo info;
    info.handle = m.noutput > 0 ? static_cast<std::uint64_t>(m.outputs[0])
                                : static_cast<std::uint64_t>(i + 1);
    info.x = m.x;
    info.y = m.y;
    if (m.width >= 0) {
      info.width = static_cast<std::uint32_t>(m.width);
    }
    if (m.height >= 0) {
      info.height = static_cast<std::uint32_t>(m.height);
    }
    out.push_back(info);
  }
  if (monitors != nullptr) {
    XRRFreeMonitors(monitors);
  }
  XCloseDisplay(display);
  return out;
}

}  // namespace velmora::host_query
