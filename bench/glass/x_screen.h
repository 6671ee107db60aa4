// A connection of the benchmark's own to the X screen a road presents on, for the windows it
// reads back. Include it after GoogleTest's headers (the Xvfb helper's): Xlib's None and Bool
// macros break their templates.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>

#include <X11/Xlib.h>

#include "glass/road_bench.h"

namespace velmora::glass {

class XScreen {
public:
  // `name` empty: the screen DISPLAY names.
  explicit XScreen(std::string name = {})
      : display_(XOpenDisplay(name.empty() ? nullptr : name.c_str())), name_(std::move(name)) {}

  ~XScreen() {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool open() const { return display_ != nullptr; }

  const std::string& name() const { return name_; }

  // The size of `window` while it is viewable.
  std::optional<WindowArea> viewable(unsigned long window) const {
    XWindowAttributes attributes{};
    XSync(display_, False);
    if (window == 0 || XGetWindowAttributes(display_, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      return std::nullopt;
    }
    return WindowArea{0, 0, attributes.width, attributes.height};
  }

  // `window` moved to the corner and given `width` x `height`.
  void cover(unsigned long window, int width, int height) const {
    if (window != 0) {
      XMoveResizeWindow(display_, window, 0, 0, static_cast<unsigned>(width),
                        static_cast<unsigned>(height));
      XSync(display_, False);
    }
  }

  // The viewable top-level windows of `width` x `height` (a presenter's, once it shows).
  std::set<unsigned long> of_size(int width, int height) const {
    std::set<unsigned long> found;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    XSync(display_, False);
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
      return found;
    }
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(display_, children[i], &a) != 0 && a.map_state == IsViewable &&
          a.width == width && a.height == height) {
        found.insert(children[i]);
      }
    }
    XFree(children);
    return found;
  }

private:
  Display* display_;
  std::string name_;
};

}  // namespace velmora::glass
