// Monitors from XRRGetMonitors (Xlib), windows from XCB: XCB answers a window that vanished
// mid-walk with an error reply instead of Xlib's process-wide error handler.
#include <cstdlib>
#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/xcb.h>

#include "platform/capture/capture.h"
#include "platform/capture/detail/xcb_owned.h"

namespace velmora::capture {

namespace {

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

struct MonitorsFree {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

class X11Capture : public Capture {
public:
  std::expected<std::vector<MonitorInfo>, std::string> list_monitors() override {
    std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
    if (!display) {
      return std::unexpected(display_error());
    }
    int event_base = 0;
    int error_base = 0;
    if (!XRRQueryExtension(display.get(), &event_base, &error_base)) {
      return std::unexpected(std::string("the X server has no RandR extension"));
    }
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFree> monitors(
        XRRGetMonitors(display.get(), DefaultRootWindow(display.get()), True, &count));
    std::vector<MonitorInfo> out;
    for (int i = 0; monitors && i < count; ++i) {
      const XRRMonitorInfo& m = monitors.get()[i];
      // RandR names are unique among monitors and an atom never changes its value.
      out.push_back(MonitorInfo{
          .handle = static_cast<std::uint64_t>(m.name),
          .x = m.x,
          .y = m.y,
          .width = m.width > 0 ? static_cast<std::uint32_t>(m.width) : 0U,
          .height = m.height > 0 ? static_cast<std::uint32_t>(m.height) : 0U,
      });
    }
    return out;
  }

  std::expected<std::vector<WindowInfo>, std::string> list_windows() override {
    std::unique_ptr<xcb_connection_t, ConnectionClose> connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()) != 0) {
      return std::unexpected(display_error());
    }
    xcb_connection_t* c = connection.get();
    std::vector<WindowInfo> out;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (; screens.rem > 0; xcb_screen_next(&screens)) {
      xcb_generic_error_t* error = nullptr;
      auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, screens.data->root), &error));
      std::free(error);
      if (!tree) {
        continue;
      }
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      const int n = xcb_query_tree_children_length(tree.get());
      for (int i = 0; i < n; ++i) {
        error = nullptr;
        auto geometry = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), &error));
        std::free(error);
        if (!geometry) {
          continue;
        }
        const std::uint32_t border = 2U * geometry->border_width;
        out.push_back(WindowInfo{.id = children[i],
                                 .outer_width = geometry->width + border,
                                 .outer_height = geometry->height + border});
      }
    }
    return out;
  }
};

}  // namespace

CapturePtr make_capture() {
  return std::make_unique<X11Capture>();
}

}  // namespace velmora::capture
