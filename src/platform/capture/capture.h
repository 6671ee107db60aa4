// The desktop's monitors and top-level windows, for choosing and sizing what a sender captures.
// X11 on Linux (x11_capture.cpp): RandR monitors, windows by XID.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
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

// 8-bit RGBA pixels, row by row, without padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A monitor as the source list shows it.
struct SourceMonitor {
  MonitorInfo geometry;
  // X11: the RandR monitor's name; none when the server has no name for it.
  std::optional<std::string> name;
  bool primary = false;
};

// A window the user may pick to send.
struct SourceWindow {
  // X11: the client window's XID.
  std::uint64_t id = 0;
  // Empty when the window has none.
  std::string title;
  // The base name of the owning process's executable; empty when that cannot be read.
  std::string app_name;
  // The client area in root coordinates.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Already scaled to 32 x 32; none when the window has no icon.
  std::optional<Image> icon;
};

// Everything the source list shows, read over one connection. A list that could not be read
// holds the reason.
struct SourceListing {
  std::expected<std::vector<SourceMonitor>, std::string> monitors;
  std::expected<std::vector<SourceWindow>, std::string> windows;
};

// What a capture of an enumerated source gives: none when there is no such source now.
using Snapshot = std::expected<std::optional<Image>, std::string>;

// Any thread, one connection per call, so several calls may run side by side.
class SourceCapture {
public:
  virtual ~SourceCapture() = default;

  // Monitors in the server's order; the windows a user may pick, top of the stack first.
  virtual SourceListing list_sources() = 0;

  // The icon of any window (listed or not) at 32 x 32; none when it has none or is gone.
  virtual std::optional<Image> window_icon(std::uint64_t window_id) = 0;

  // Monitor `index` of the current list at its full size.
  virtual Snapshot capture_monitor(std::uint64_t index) = 0;

  // The first listed window whose id's low 32 bits equal `id32`.
  virtual Snapshot capture_window(std::uint32_t id32) = 0;
};

using SourceCapturePtr = std::unique_ptr<SourceCapture>;

// The display named by DISPLAY; `own_pid`'s windows are never listed.
SourceCapturePtr make_source_capture(int own_pid);

using CapturePtr = std::unique_ptr<Capture>;

// The display named by DISPLAY.
CapturePtr make_capture();

}  // namespace velmora::capture
