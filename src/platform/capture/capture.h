// The desktop's monitors and top-level windows, for choosing and sizing what a sender captures.
// X11 on Linux (x11_capture.cpp): RandR monitors, windows by XID.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace velmora::capture {

struct MonitorInfo {
  // The same value for as long as the monitor exists (X11: the RandR monitor's name atom), so a
  // request that names it still finds it after other monitors come or go.
  std::uint64_t handle = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowInfo {
  // X11: the window's XID.
  std::uint64_t id = 0;
  // The whole window, border included.
  std::uint32_t outer_width = 0;
  std::uint32_t outer_height = 0;
};

// Any thread: each call opens its own connection to the display and blocks while the server
// answers. The lists are taken afresh on every call.
class Capture {
public:
  virtual ~Capture() = default;

  // In the server's order (X11: the primary monitor first); fails when the display cannot be
  // reached.
  virtual std::expected<std::vector<MonitorInfo>, std::string> list_monitors() = 0;

  // The top-level windows in stacking order, bottom first; a window that goes away while it is
  // measured is left out.
  virtual std::expected<std::vector<WindowInfo>, std::string> list_windows() = 0;
};

using CapturePtr = std::unique_ptr<Capture>;

// The display named by DISPLAY.
CapturePtr make_capture();

}  // namespace velmora::capture
