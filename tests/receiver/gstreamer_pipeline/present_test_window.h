// Test helper: a mapped, white X window of a known size on DISPLAY, made on its own Xlib
// connection, with read-back through the GDI layer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <X11/Xlib.h>

#include "platform/window_surface/gdi_surface.h"

namespace velmora::receiver::testing {

class PresentTestWindow {
public:
  PresentTestWindow(unsigned width, unsigned height) {
    const char* name = std::getenv("DISPLAY");
    display_ = name != nullptr && *name != '\0' ? XOpenDisplay(name) : nullptr;
    if (display_ == nullptr) {
      return;
    }
    const int screen = DefaultScreen(display_);
    id_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0, 0,
                              WhitePixel(display_, screen));
    XMapWindow(display_, id_);
    XSync(display_, False);
  }

  ~PresentTestWindow() {
    if (display_ != nullptr) {
      if (id_ != 0) {
        XDestroyWindow(display_, id_);
      }
      XCloseDisplay(display_);
    }
  }

  PresentTestWindow(const PresentTestWindow&) = delete;
  PresentTestWindow& operator=(const PresentTestWindow&) = delete;

  // 0 without a display.
  std::uint64_t id() const { return id_; }

  void resize(unsigned width, unsigned height) {
    XResizeWindow(display_, id_, width, height);
    XSync(display_, False);
  }

  // GetPixel colours of column x, top to bottom.
  std::vector<window_surface::gdi::ColorRef> column(std::int32_t x, std::int32_t height) const {
    std::vector<window_surface::gdi::ColorRef> out;
    auto dc = window_surface::gdi::get_dc(id_);
    for (std::int32_t y = 0; dc && y < height; ++y) {
      out.push_back(window_surface::gdi::get_pixel(*dc, x, y));
    }
    return out;
  }

private:
  Display* display_ = nullptr;
  Window id_ = 0;
};

// A BGRA frame of one colour.
inline std::vector<std::uint8_t> solid_frame(std::int32_t width,
                                             std::int32_t height,
                                             std::uint8_t blue,
                                             std::uint8_t green,
                                             std::uint8_t red) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = blue;
    pixels[i + 1] = green;
    pixels[i + 2] = red;
    pixels[i + 3] = 255;
  }
  return pixels;
}

}  // namespace velmora::receiver::testing
