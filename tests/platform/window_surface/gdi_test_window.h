// Test helper: a mapped black window on a connection of the test's own; destroy() leaves its
// id dangling, as a window that went away under the drawing code.
#pragma once

#include <cstdint>
#include <cstdlib>

#include <X11/Xlib.h>

namespace velmora::window_surface::testing {

class GdiTestWindow {
public:
  GdiTestWindow(unsigned width, unsigned height) {
    const char* name = std::getenv("DISPLAY");
    display_ = name != nullptr && *name != '\0' ? XOpenDisplay(name) : nullptr;
    if (display_ != nullptr) {
      id_ =
          XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
      XMapWindow(display_, id_);
      XSync(display_, False);
    }
  }

  ~GdiTestWindow() {
    destroy();
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  GdiTestWindow(const GdiTestWindow&) = delete;
  GdiTestWindow& operator=(const GdiTestWindow&) = delete;

  std::uint64_t id() const { return id_; }

  void destroy() {
    if (display_ != nullptr && alive_) {
      XDestroyWindow(display_, id_);
      XSync(display_, False);
      alive_ = false;
    }
  }

private:
  Display* display_ = nullptr;
  ::Window id_ = 0;
  bool alive_ = true;
};

}  // namespace velmora::window_surface::testing
