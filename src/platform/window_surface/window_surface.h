// Window facilities the desktop shell does not offer: monitors with their work areas, the
// outer (frame) size, the native handle, a rounded window shape and the topmost band. X11
// through GDK in the application (gdk_window_surface.cpp), a recording fake for tests
// (fake_window_surface.h). The taskbar fullscreen mark has no Linux counterpart: a no-op.
//
// Windows are found by the shell's label. The GDK implementation finds the GtkWindow among
// the toplevels by the object data key kLabelDataKey (a NUL-terminated label text) that the
// GTK shell sets on each window it creates, else by the window role equal to the label.
//
// Main thread only, like the shell.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace velmora::window_surface {

inline constexpr const char* kLabelDataKey = "velmora-label";

// Physical pixels.
struct Monitor {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::int32_t work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  double scale = 1.0;
};

struct OuterSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

class WindowSurface {
public:
  virtual ~WindowSurface() = default;

  // The monitor that shows most of the window; none when the window or monitor is unknown.
  virtual std::optional<Monitor> current_monitor(const std::string& label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // Frame included, physical pixels.
  virtual std::expected<OuterSize, std::string> outer_size(const std::string& label) = 0;
  // The X11 window id.
  virtual std::expected<std::uint64_t, std::string> native_handle(const std::string& label) = 0;
  // Shapes the client area to a rectangle of w x h physical pixels with corners of `radius`;
  // radius 0 or less removes the shape.
  virtual std::expected<void, std::string> set_rounded_shape(const std::string& label,
                                                             std::int32_t width,
                                                             std::int32_t height,
                                                             std::int32_t radius) = 0;
  // Keep-above and raised to the top of the stacking order, without activating.
  virtual std::expected<void, std::string> raise_topmost(const std::string& label) = 0;
  virtual std::expected<bool, std::string> is_topmost(const std::string& label) = 0;
  // Window and web-view background.
  virtual std::expected<void, std::string> set_background(const std::string& label,
                                                          Rgba colour) = 0;

  // The taskbar's fullscreen mark: Linux window managers follow _NET_WM_STATE_FULLSCREEN.
  virtual void mark_taskbar_fullscreen(std::uint64_t /*handle*/, bool /*on*/) {}
};

using WindowSurfacePtr = std::unique_ptr<WindowSurface>;

// Over GDK/X11; call after the shell has initialised GTK.
WindowSurfacePtr make_gdk_window_surface();

}  // namespace velmora::window_surface
