// The receiver's video surface on X11: a child window of the receiver window (so it moves,
// hides and stacks with it and never takes the focus), its mouse messages, shapes, the pointer
// and button state, the foreground window and the facts a window describes itself with.
//
// Window handles are X window ids (0: none). Positions are physical pixels; "screen" means
// the root window. The layer converts screen positions to the owner's for the child window;
// the topmost band has no meaning for a child window and is ignored. The main-thread calls use
// GDK's X connection and fail while GTK has no X display; the any-thread calls use the layer's
// own connection.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/window_surface/x11_region.h"

namespace velmora::window_surface {

using NativeWindow = std::uint64_t;

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The mouse messages of a surface: buttons 1-3 and motion, and buttons 4 and 5 as the wheel.
enum class SurfaceMessageKind {
  mouse_move,
  left_down,
  left_up,
  right_down,
  right_up,
  middle_down,
  middle_up,
  mouse_wheel,
};

struct SurfaceMessage {
  SurfaceMessageKind kind = SurfaceMessageKind::mouse_move;
  // Surface-relative position of the event (also for the wheel).
  std::int32_t x = 0;
  std::int32_t y = 0;
  // mouse_wheel: +120 per step away from the user (button 4), -120 towards (button 5).
  std::int32_t wheel_delta = 0;
};

// Main thread, for every mouse message of every surface the layer made.
using SurfaceMessageHandler = std::function<void(NativeWindow surface, const SurfaceMessage&)>;
// Main thread, when part of a surface must be drawn again: true when the handler painted the
// last picture; otherwise the layer leaves the surface black.
using SurfacePaintHandler =
    std::function<bool(NativeWindow surface, std::int32_t width, std::int32_t height)>;

// A surface's own handlers; an empty one falls back to the layer's (set_handlers).
struct SurfaceHandlers {
  SurfaceMessageHandler on_message;
  SurfacePaintHandler on_paint;
};

// GetWindowRgn and GetRgnBox over the surface's bounding shape.
enum class RegionKind { null_region = 1, simple = 2, complex = 3 };

struct RegionReadBack {
  RegionKind kind = RegionKind::null_region;
  ScreenRect box;  // surface-relative
};

struct PointerQuery {
  ScreenPoint position;
  // The top-level window (a child of the root) under the pointer; 0 for none.
  NativeWindow top_level = 0;
  bool left_down = false;
  bool right_down = false;
  bool middle_down = false;
  // Pressed since the previous query (the raw-button latch).
  bool left_pressed = false;
  bool right_pressed = false;
  bool middle_pressed = false;
};

struct WindowFacts {
  std::string class_name;  // WM_CLASS's class part
  std::uint32_t pid = 0;   // _NET_WM_PID, 0 unknown
  std::string title;       // _NET_WM_NAME, else WM_NAME; UTF-8
};

class VideoSurfaceLayer {
public:
  virtual ~VideoSurfaceLayer() = default;

  // --- main thread ------------------------------------------------------------------------------
  // The handlers of every surface made without its own.
  virtual void set_handlers(SurfaceMessageHandler on_message, SurfacePaintHandler on_paint) = 0;
  // A mapped child of `owner` at `rect` (screen), black, shaped to its rectangle. Fails with the
  // X error text and code.
  virtual std::expected<NativeWindow, std::string> create_surface(NativeWindow owner,
                                                                  ScreenRect rect) = 0;

  // The surface's own handlers, in place of the layer's; set right after create_surface, before
  // the main loop dispatches its first event. A layer without per-surface dispatch ignores them.
  virtual void set_surface_handlers(NativeWindow /*surface*/, SurfaceHandlers /*handlers*/) {}

  // IsWindow.
  virtual bool is_window(NativeWindow window) = 0;
  // GetParent: the window the surface was made in; 0 when unknown.
  virtual NativeWindow owner_of(NativeWindow surface) = 0;
  // ClientToScreen.
  virtual std::expected<ScreenPoint, std::string> client_to_screen(NativeWindow window,
                                                                   ScreenPoint point) = 0;
  // The client area's origin on screen and its size.
  virtual std::optional<ScreenRect> client_area_on_screen(NativeWindow window) = 0;
  // GetWindowRect.
  virtual std::optional<ScreenRect> window_rect(NativeWindow window) = 0;
  // SetWindowPos with SWP_SHOWWINDOW | SWP_NOACTIVATE: moves, sizes, maps and raises the surface
  // among its siblings. `topmost` is accepted and ignored.
  virtual std::expected<void, std::string>
  place_surface(NativeWindow surface, ScreenRect rect, bool topmost) = 0;
  // SetWindowRgn: the bounding and input shapes, so a click in a hole reaches the window below.
  virtual bool set_region(NativeWindow surface, const Region& region) = 0;

  // The bounding shape as set; none when it cannot be read (or the layer cannot tell).
  virtual std::optional<RegionReadBack> read_region(NativeWindow /*surface*/) {
    return std::nullopt;
  }

  // PatBlt with BLACKNESS over the surface.
  virtual void fill_black(NativeWindow surface) = 0;
  // SetCapture, ReleaseCapture and GetCapture: an explicit pointer grab.
  virtual void set_capture(NativeWindow surface) = 0;
  virtual void release_capture() = 0;
  virtual NativeWindow capture() const = 0;

  // --- any thread -------------------------------------------------------------------------------
  // ShowWindow with SW_HIDE.
  virtual void hide(NativeWindow surface) = 0;
  // GetCursorPos, the window under it and the button states. Fails with the X error text.
  virtual std::expected<PointerQuery, std::string> query_pointer() = 0;
  // ScreenToClient.
  virtual std::expected<ScreenPoint, std::string> screen_to_client(NativeWindow window,
                                                                   ScreenPoint point) = 0;
  // The window's ancestor that is a child of the root (the window itself for a top-level
  // without a frame); 0 when the window does not exist.
  virtual NativeWindow top_level_of(NativeWindow window) = 0;
  // _NET_ACTIVE_WINDOW; without a window manager, the window holding the input focus.
  virtual NativeWindow foreground_window() = 0;
  virtual std::optional<WindowFacts> describe(NativeWindow window) = 0;
};

using VideoSurfaceLayerPtr = std::shared_ptr<VideoSurfaceLayer>;

// The process's one layer (GDK's connection is process-wide too). Creating it opens nothing.
VideoSurfaceLayerPtr x11_video_surface_layer();

}  // namespace velmora::window_surface
