// The drawing layers' own X connection (GDK's belongs to the main thread) and the trap that
// tells a drawing whether the server refused any of its requests. Used by gdi_* and xrender_*
// only; Xlib types stay inside this folder.
#pragma once

#include <cstdint>
#include <string>

#include <X11/Xlib.h>

namespace velmora::window_surface::detail {

// The process-wide connection to the display named by DISPLAY, opened on first use after
// XInitThreads; null when it cannot be opened. Any thread; never closed.
Display* drawing_display();

// Requests made between construction and check() are watched for X errors.
class XErrorTrap {
public:
  explicit XErrorTrap(Display* display);

  // Waits for the server to carry out every request (XSync) and answers the first error among
  // the watched ones: the X error text and code, or empty when there was none.
  std::string check();

private:
  Display* display_;
  unsigned long first_serial_;
};

}  // namespace velmora::window_surface::detail
