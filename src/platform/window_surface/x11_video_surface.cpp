// The video surface over GDK's X connection: plain Xlib child windows of the receiver's GDK
// window, their events taken from GDK's event filter before GDK sees them, and XShape for
// the region. Failing requests are caught with GDK's error traps.
#include "platform/window_surface/x11_video_surface.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include "platform/window_surface/x11_pointer.h"

namespace velmora::window_surface {

namespace {

constexpr long kSurfaceEvents =
    ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;

// An error trap on GDK's connection; pop() syncs and answers the first error code, 0 for none.
class Trap {
public:
  explicit Trap(GdkDisplay* display) : display_(display) {
    gdk_x11_display_error_trap_push(display_);
  }

  ~Trap() {
    if (!popped_) {
      gdk_x11_display_error_trap_pop_ignored(display_);
    }
  }

  Trap(const Trap&) = delete;
  Trap& operator=(const Trap&) = delete;

  int pop() {
    popped_ = true;
    return gdk_x11_display_error_trap_pop(display_);
  }

private:
  GdkDisplay* display_;
  bool popped_ = false;
};

std::int16_t to_short(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

std::uint16_t to_ushort(std::int64_t v) {
  return static_cast<std::uint16_t>(
      std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint16_t>::max()));
}

// Buttons 1-3 press and release; 4 and 5 turn the wheel on their press only.
std::optional<SurfaceMessageKind> button_message(unsigned button, bool press) {
  switch (button) {
  case Button1:
    return press ? SurfaceMessageKind::left_down : SurfaceMessageKind::left_up;
  case Button2:
    return press ? SurfaceMessageKind::middle_down : SurfaceMessageKind::middle_up;
  case Button3:
    return press ? SurfaceMessageKind::right_down : SurfaceMessageKind::right_up;
  case Button4:
  case Button5:
    return press ? std::optional(SurfaceMessageKind::mouse_wheel) : std::nullopt;
  default:
    return std::nullopt;
  }
}

class X11VideoSurfaceLayer final : public VideoSurfaceLayer {
public:
  void set_handlers(SurfaceMessageHandler on_message, SurfacePaintHandler on_paint) override {
    on_message_ = std::move(on_message);
    on_paint_ = std::move(on_paint);
  }

  std::expected<NativeWindow, std::string> create_surface(NativeWindow owner,
                                                          ScreenRect rect) override {
    GdkDisplay* gdk = gdk_display();
    if (gdk == nullptr) {
      return std::unexpected(no_display());
    }
    Display* d = GDK_DISPLAY_XDISPLAY(gdk);
    if (!filter_installed_) {
      gdk_window_add_filter(nullptr, &X11VideoSurfaceLayer::filter, this);
      filter_installed_ = true;
    }
    Trap trap(gdk);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(d, DefaultRootWindow(d), static_cast<Window>(owner), rect.x, rect.y, &x,
                          &y, &child);
    // The default visual, whatever the owner's: the presenter draws 24-bit true colour.
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
    attributes.border_pixel = 0;
    attributes.colormap = DefaultColormap(d, DefaultScreen(d));
    attributes.event_mask = kSurfaceEvents;
    Window surface = XCreateWindow(
        d, static_cast<Window>(owner), x, y, static_cast<unsigned>(std::max(1, rect.width)),
        static_cast<unsigned>(std::max(1, rect.height)), 0, DefaultDepth(d, DefaultScreen(d)),
        InputOutput, DefaultVisual(d, DefaultScreen(d)),
        CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attributes);
    if (int code = trap.pop(); code != 0 || surface == 0) {
      return std::unexpected(detail::x_error_text(d, code != 0 ? code : BadAlloc));
    }
    Trap naming(gdk);
    XClassHint hint{};
    std::string name = "pontiro-video-surface";
    std::string klass = "STATIC";
    hint.res_name = name.data();
    hint.res_class = klass.data();
    XSetClassHint(d, surface, &hint);
    long pid = ::getpid();
    XChangeProperty(d, surface, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapRaised(d, surface);
    naming.pop();
    surfaces_.insert(surface);
    return static_cast<NativeWindow>(surface);
  }

  void set_surface_handlers(NativeWindow surface, SurfaceHandlers handlers) override {
    if (surfaces_.contains(static_cast<Window>(surface))) {
      handlers_[static_cast<Window>(surface)] = std::move(handlers);
    }
  }

  bool is_window(NativeWindow window) override {
    GdkDisplay* gdk = gdk_display();
    if (gdk == nullptr || window == 0) {
      return false;
    }
    Trap trap(gdk);
    XWindowAttributes attributes{};
    Status ok =
        XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(gdk), static_cast<Window>(window), &attributes);
    return trap.pop() == 0 && ok != 0;
  }

  NativeWindow owner_of(NativeWindow surface) override {
    GdkDisplay* gdk = gdk_display();
    if (gdk == nullptr || surface == 0) {
      return 0;
    }
    Trap trap(gdk);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Status ok = XQueryTree(GDK_DISPLAY_XDISPLAY(gdk), static_cast<Window>(surface), &root, &parent,
                           &children, &count);
    if (children != nullptr) {
      XFree(children);
    }
    return trap.pop() == 0 && ok != 0 ? parent : 0;
  }

  std::expected<ScreenPoint, std::string> client_to_screen(NativeWindow window,
                                                           ScreenPoint point) override {
    GdkDisplay* gdk = gdk_display();
    if (gdk == nullptr) {
      return std::unexpected(no_display());
    }
    Display* d = GDK_DISPLAY_XDISPLAY(gdk);
    Trap trap(gdk);
    int x = 0;
    int y = 0;
    Window child = 0;
    Bool same = XTranslateCoordinates(d, static_cast<Window>(window), DefaultRootWindow(d), point.x,
                                      point.y, &x, &y, &child);
    if (int code = trap.pop(); code != 0 || same == 0) {
      return std::unexpected(detail::x_error_text(d, code != 0 ? code : BadWindow));
    }
    return ScreenPoint{x, y};
  }

  std::optional<ScreenRect> client_area_on_screen(NativeWindow window) override {
    return rect_on_screen(window);
  }

  std::optional<ScreenRect> window_rect(NativeWindow window) override {
    return rect_on_screen(window);
  }

  std::expected<void, std::string>
  place_surface(NativeWindow surface, ScreenRect rect, bool /*topmost*/) override {
    GdkDisplay* gdk = gdk_display();
    if (gdk == nullptr) {
      return std::unexpected(no_display());
    }
    Display* d = GDK_DISPLAY_XDISPLAY(gdk);
    NativeWindow owner = owner_of(surface);
    Trap trap(gdk);
    int x = rect.x;
    int y = rect.y;
    Window child = 0;
    if (owner != 0) {
      XTranslateCoordinates(d, DefaultRootWindow(d), static_cast<Window>(owner), rect.x, rect.y, &x,
                            &y, &child);
    }
    XMoveResizeWindow(d, static_cast<Window>(surface), x, y,
                      static_cast<unsigned>(std::max(1, rect.width)),
                      static_cast<unsigned>(std::max(1, rect.height)));
    XMapRaised(d, static_cast<Window>(surface));
    if (int code = trap.pop(); code != 0) {
      return std::unexpected(detail::x_error_text(d, code));
    }
    return {};
  }

  bool set_region(NativeWindow surface, const Region& region) override {
    GdkDisplay* gdk = gdk_display();
    if (gdk == nullptr) {
      return false;
    }
    Display* d = GDK_DISPLAY_XDISPLAY(gdk);
    int event = 0;
    int error = 0;
    if (XShapeQueryExtension(d, &event, &error) == 0) {
      return false;
    }
    std::vector<XRectangle> rects;
    for (const auto& r : region.rectangles()) {
      rects.push_back({to_short(r.x), to_short(r.y), to_ushort(r.width), to_ushort(r.height)});
    }
    Trap trap(gdk);
    for (int kind : {ShapeBounding, ShapeInput}) {
      XShapeCombineRectangles(d, static_cast<Window>(surface), kind, 0, 0, rects.data(),
                              static_cast<int>(rects.size()), ShapeSet, YXBanded);
    }
    return trap.pop() == 0;
  }

  std::optional<RegionReadBack> read_region(NativeWindow surface) override {
    GdkDisplay* gdk = gdk_display();
    if (gdk == nullptr || surface == 0) {
      return std::nullopt;
    }
    Trap trap(gdk);
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(GDK_DISPLAY_XDISPLAY(gdk), static_cast<Window>(surface),
                                            ShapeBounding, &count, &ordering);
    if (trap.pop() != 0) {
      if (rects != nullptr) {
        XFree(rects);
      }
      return std::nullopt;
    }
    RegionReadBack back;
    std::int32_t left = std::numeric_limits<std::int32_t>::max();
    std::int32_t top = left;
    std::int32_t right = std::numeric_limits<std::int32_t>::min();
    std::int32_t bottom = right;
    for (int i = 0; i < count; ++i) {
      const XRectangle& r = rects[i];
      if (r.width == 0 || r.height == 0) {
        continue;
      }
      left = std::min<std::int32_t>(left, r.x);
      top = std::min<std::int32_t>(top, r.y);
      right = std::max<std::int32_t>(right, r.x + r.width);
      bottom = std::max<std::int32_t>(bottom, r.y + r.height);
      back.kind = back.kind == RegionKind::null_region ? RegionKind::simple : RegionKind::complex;
    }
    if (rects != nullptr) {
      XFree(rects);
    }
    if (back.kind != RegionKind::null_region) {
      back.box = {left, top, right - left, bottom - top};
    }
    return back;
  }

  void fill_black(NativeWindow surface) override {
    GdkDisplay* gdk = gdk_display();
    if (gdk == nullptr) {
      return;
    }
    Trap trap(gdk);
    XClearArea(GDK_DISPLAY_XDISPLAY(gdk), static_cast<Window>(surface), 0, 0, 0, 0, False);
    trap.pop();
  }

  void set_capture(NativeWindow surface) override {
    GdkDisplay* gdk = gdk_display();
    if (gdk == nullptr) {
      return;
    }
    Trap trap(gdk);
    int result = XGrabPointer(GDK_DISPLAY_XDISPLAY(gdk), static_cast<Window>(surface), False,
                              ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                              GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (trap.pop() == 0 && result == GrabSuccess) {
      capture_ = surface;
    }
  }

  void release_capture() override {
    GdkDisplay* gdk = gdk_display();
    capture_ = 0;
    if (gdk == nullptr) {
      return;
    }
    Trap trap(gdk);
    XUngrabPointer(GDK_DISPLAY_XDISPLAY(gdk), CurrentTime);
    trap.pop();
  }

  NativeWindow capture() const override { return capture_; }

  void hide(NativeWindow surface) override { pointer_.hide(surface); }

  std::expected<PointerQuery, std::string> query_pointer() override {
    return pointer_.query_pointer();
  }

  std::expected<ScreenPoint, std::string> screen_to_client(NativeWindow window,
                                                           ScreenPoint point) override {
    return pointer_.screen_to_client(window, point);
  }

  NativeWindow top_level_of(NativeWindow window) override { return pointer_.top_level_of(window); }

  NativeWindow foreground_window() override { return pointer_.foreground_window(); }

  std::optional<WindowFacts> describe(NativeWindow window) override {
    return pointer_.describe(window);
  }

private:
  static GdkDisplay* gdk_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
  }

  static std::string no_display() { return "no X display (X error 0)"; }

  std::optional<ScreenRect> rect_on_screen(NativeWindow window) {
    GdkDisplay* gdk = gdk_display();
    if (gdk == nullptr || window == 0) {
      return std::nullopt;
    }
    Display* d = GDK_DISPLAY_XDISPLAY(gdk);
    Trap trap(gdk);
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    Status ok = XGetGeometry(d, static_cast<Window>(window), &root, &x, &y, &width, &height,
                             &border, &depth);
    int sx = 0;
    int sy = 0;
    Window child = 0;
    Bool same = ok != 0 && XTranslateCoordinates(d, static_cast<Window>(window),
                                                 DefaultRootWindow(d), 0, 0, &sx, &sy, &child);
    if (trap.pop() != 0 || same == 0) {
      return std::nullopt;
    }
    return ScreenRect{sx, sy, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent* /*event*/, gpointer data) {
    auto* self = static_cast<X11VideoSurfaceLayer*>(data);
    const auto* e = static_cast<const XEvent*>(native);
    if (!self->surfaces_.contains(e->xany.window)) {
      return GDK_FILTER_CONTINUE;
    }
    self->handle(*e);
    return GDK_FILTER_REMOVE;
  }

  void handle(const XEvent& e) {
    const NativeWindow surface = e.xany.window;
    auto send = [&](SurfaceMessageKind kind, int x, int y, int wheel = 0) {
      if (auto handler = handlers_of(surface).on_message) {
        handler(surface, SurfaceMessage{kind, x, y, wheel});
      }
    };
    switch (e.type) {
    case ButtonPress:
    case ButtonRelease:
      if (auto kind = button_message(e.xbutton.button, e.type == ButtonPress)) {
        const int wheel = e.xbutton.button == Button4   ? 120
                          : e.xbutton.button == Button5 ? -120
                                                        : 0;
        send(*kind, e.xbutton.x, e.xbutton.y, wheel);
      }
      break;
    case MotionNotify:
      send(SurfaceMessageKind::mouse_move, e.xmotion.x, e.xmotion.y);
      break;
    case Expose:
      if (e.xexpose.count == 0) {
        paint(surface);
      }
      break;
    case DestroyNotify:
      if (e.xdestroywindow.window == e.xany.window) {
        surfaces_.erase(e.xany.window);
        handlers_.erase(e.xany.window);
        if (capture_ == surface) {
          capture_ = 0;
        }
      }
      break;
    default:
      break;
    }
  }

  void paint(NativeWindow surface) {
    auto size = rect_on_screen(surface);
    if (!size) {
      return;
    }
    if (auto handler = handlers_of(surface).on_paint;
        !handler || !handler(surface, size->width, size->height)) {
      fill_black(surface);
    }
  }

  // A copy: a handler may make or drop surfaces while it runs.
  SurfaceHandlers handlers_of(NativeWindow surface) const {
    SurfaceHandlers chosen{on_message_, on_paint_};
    if (auto it = handlers_.find(surface); it != handlers_.end()) {
      if (it->second.on_message) {
        chosen.on_message = it->second.on_message;
      }
      if (it->second.on_paint) {
        chosen.on_paint = it->second.on_paint;
      }
    }
    return chosen;
  }

  // Main thread.
  SurfaceMessageHandler on_message_;
  SurfacePaintHandler on_paint_;
  std::set<Window> surfaces_;
  std::map<Window, SurfaceHandlers> handlers_;
  bool filter_installed_ = false;
  NativeWindow capture_ = 0;
  detail::X11Pointer pointer_;
};

}  // namespace

VideoSurfaceLayerPtr x11_video_surface_layer() {
  static const VideoSurfaceLayerPtr layer = std::make_shared<X11VideoSurfaceLayer>();
  return layer;
}

}  // namespace velmora::window_surface
