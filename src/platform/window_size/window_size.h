// The desktop's windows with their client-area sizes, for fitting a captured window. X11
// through XCB (xcb_window_list.cpp): identifier = XID, client size = the window's geometry.
//
// Any thread: each listing opens its own connection to the display named by DISPLAY.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::window_size {

struct WindowEntry {
  // The low 32 bits of the window handle, as capture sources name windows after "window-".
  std::uint32_t id = 0;
  // Unknown when the window went away while it was measured.
  std::optional<std::uint32_t> client_width;
  std::optional<std::uint32_t> client_height;
};

class WindowList {
public:
  virtual ~WindowList() = default;

  // Every window below the root, parents before their children, in stacking order; empty
  // when there is no display.
  virtual std::vector<WindowEntry> windows() = 0;
};

using WindowListPtr = std::unique_ptr<WindowList>;

WindowListPtr make_window_list();

}  // namespace velmora::window_size
