// Test helper: a mapped, composite-redirected X window of a known size and background on
// DISPLAY, on a connection of the test's own, with read-back through the GDI layer. destroy()
// leaves its id dangling, as a window that went away under the drawing code.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

#include "platform/window_surface/gdi_surface.h"

namespace velmora::window_surface::testing {

inline constexpr unsigned long kBlackBackground = 0x000000;
inline constexpr unsigned long kWhiteBackground = 0xffffff;

class GdiTestWindow {
public:
  GdiTestWindow(unsigned width, unsigned height, unsigned long background = kBlackBackground) {
    const char* name = std::getenv("DISPLAY");
    display_ = name != nullptr && *name != '\0' ? XOpenDisplay(name) : nullptr;
    if (display_ != nullptr) {
      id_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0,
                                background);
      // Off-screen storage of its own: tests running side by side on one display stack their
      // windows over each other, and a covered window would read back its cover's pixels.
      XCompositeRedirectWindow(display_, id_, CompositeRedirectManual);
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

  // 0 without a display.
  std::uint64_t id() const { return id_; }

  void resize(unsigned width, unsigned height) {
    XResizeWindow(display_, id_, width, height);
    XSync(display_, False);
  }

  void destroy() {
    if (display_ != nullptr && alive_) {
      XDestroyWindow(display_, id_);
      XSync(display_, False);
      alive_ = false;
    }
  }

  // GetPixel colours of column x, top to bottom.
  std::vector<gdi::ColorRef> column(std::int32_t x, std::int32_t height) const {
    std::vector<gdi::ColorRef> out;
    auto dc = gdi::get_dc(id_);
    for (std::int32_t y = 0; dc && y < height; ++y) {
      out.push_back(gdi::get_pixel(*dc, x, y));
    }
    return out;
  }

private:
  Display* display_ = nullptr;
  Window id_ = 0;
  bool alive_ = true;
};

}  // namespace velmora::window_surface::testing
