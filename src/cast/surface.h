// The cast surface: the native window that shows AirPlay and DLNA pictures over the receiver
// window's video area, placed and shaped by update_cast_video_surface; and the receiver window's
// side of a cast shown in it, giving the keyboard back to the page after a press on the picture.
//
// On X11 the surface is a child window of the receiver window: it moves, hides and stacks with
// its owner and never takes the focus, so no hook on the owner is needed to make it follow.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_surface/x11_region.h"
#include "platform/window_surface/x11_video_surface.h"
#include "records/records/command_requests.h"

namespace velmora::shell {
class Shell;
}  // namespace velmora::shell

namespace velmora::window_surface {
class WindowSurface;
}  // namespace velmora::window_surface

namespace velmora::app {
struct App;
struct CastState;
struct FeatureRegistration;
}  // namespace velmora::app

namespace velmora::cast {

// Physical pixels; x and y in the receiver window's client area, cut-outs relative to the
// surface's top-left corner.
struct CastSurfaceRequest {
  std::vector<records::VideoSurfaceCutout> cutouts;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t radius = 0;
  bool visible = false;
};

// The surface's outline: the rounded rectangle of `radius` minus the cut-outs.
window_surface::Region cast_surface_region(std::int32_t width,
                                           std::int32_t height,
                                           std::int32_t radius,
                                           const std::vector<records::VideoSurfaceCutout>& cutouts);

struct CastSurfaceDeps {
  shell::Shell* shell = nullptr;
  // The receiver window's native handle.
  std::shared_ptr<window_surface::WindowSurface> window_surface;
  window_surface::VideoSurfaceLayerPtr layer;
  app::CastState* state = nullptr;
  // receiver_always_on_top.
  std::function<bool()> always_on_top;
};

// The surface window; created by the first request that can show it and kept until the process
// ends. Main thread.
class CastSurfaceWindow {
public:
  explicit CastSurfaceWindow(CastSurfaceDeps deps);

  // receiver_surface_bind: places, shapes, shows or hides the surface and binds it to the running
  // engine as its video target.
  void bind(const CastSurfaceRequest& request);

  // Forgets the pending press and hides the surface when it exists.
  void hide();

  // 0 until the surface exists.
  window_surface::NativeWindow window() const { return window_; }

  // The window stays; its messages and paints no longer reach this object.
  void detach();

private:
  struct RegionKey {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t radius = 0;
    std::uint64_t fingerprint = 0;

    friend bool operator==(const RegionKey&, const RegionKey&) = default;
  };

  void forget_window();
  void on_message(window_surface::NativeWindow surface, const window_surface::SurfaceMessage& m);
  bool on_paint(window_surface::NativeWindow surface, std::int32_t width, std::int32_t height);

  CastSurfaceDeps deps_;
  window_surface::NativeWindow window_ = 0;
  bool shown_ = false;
  std::optional<window_surface::ScreenRect> last_placed_;
  std::optional<RegionKey> last_region_;
};

// The process's surface window; null before register_cast_surface. Main thread.
CastSurfaceWindow* cast_surface_window_object();

// Schedules CastSurfaceWindow::hide on the main thread; a failure to schedule is dropped.
void hide_cast_surface_window(app::App& app);

// update_cast_video_surface: queues the request for the main thread and answers at once.
void update_cast_video_surface(app::App& app, CastSurfaceRequest request);

// The command update_cast_video_surface over the process's surface window.
void register_cast_surface(app::FeatureRegistration& site,
                           std::shared_ptr<window_surface::WindowSurface> window_surface);

// focus_cast_webview: false without a receiver window or when it is not the visible foreground
// window; otherwise its web view gets the keyboard focus and the answer is true. Main thread.
std::expected<bool, std::string> focus_cast_webview(shell::Shell& shell);

}  // namespace velmora::cast
