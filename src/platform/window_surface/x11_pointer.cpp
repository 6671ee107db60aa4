// The layer's own Xlib connection. Errors on it are recorded by a handler that passes every
// other connection's errors on to the handler before it (GDK's, once GTK runs, which ignores
// connections it did not open); a failed reply is what the calls below look at.
#include "platform/window_surface/x11_pointer.h"

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

#include "base/utf8.h"

namespace velmora::window_surface::detail {

namespace {

std::atomic<Display*> side_display{nullptr};
std::atomic<int> side_error{0};
XErrorHandler previous_handler = nullptr;

int record_side_error(Display* display, XErrorEvent* event) {
  if (display == side_display.load()) {
    side_error.store(event->error_code);
    return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

// At most 255 UTF-16 units, as a 256-unit buffer holds them with its terminator.
std::string cut_to_utf16_units(const std::string& text) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto c = base::decode_utf8_at(text, at);
    std::size_t length = c ? c->length : 1;
    std::size_t need = c && c->code_point > 0xFFFF ? 2 : 1;
    if (units + need > 255) {
      break;
    }
    units += need;
    at += length;
  }
  return text.substr(0, at);
}

}  // namespace

struct X11Pointer::Connection {
  Display* display = nullptr;
  Window root = 0;
  int xi_opcode = -1;
  Atom net_active_window = 0;
  Atom net_wm_pid = 0;
  Atom net_wm_name = 0;
  Atom utf8_string = 0;
  bool left_latched = false;
  bool right_latched = false;
  bool middle_latched = false;

  // Raw button presses waiting in the queue go into the latches.
  void drain() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xi_opcode ||
          XGetEventData(display, cookie) == 0) {
        continue;
      }
      if (cookie->evtype == XI_RawButtonPress) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        left_latched |= raw->detail == 1;
        middle_latched |= raw->detail == 2;
        right_latched |= raw->detail == 3;
      }
      XFreeEventData(display, cookie);
    }
  }

  std::optional<std::string> text_property(Window window, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format,
                           &count, &after, &data) != Success ||
        data == nullptr) {
      return std::nullopt;
    }
    std::optional<std::string> out;
    if (format == 8 && actual != None) {
      out = std::string(reinterpret_cast<const char*>(data), count);
    }
    XFree(data);
    return out;
  }

  std::optional<unsigned long> long_property(Window window, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count,
                           &after, &data) != Success ||
        data == nullptr) {
      return std::nullopt;
    }
    std::optional<unsigned long> out;
    if (format == 32 && count == 1) {
      out = *reinterpret_cast<const unsigned long*>(data);
    }
    XFree(data);
    return out;
  }
};

std::string x_error_text(void* display, int code) {
  std::array<char, 256> text{};
  if (display != nullptr) {
    XGetErrorText(static_cast<Display*>(display), code, text.data(), text.size());
  }
  std::string message = text[0] != '\0' ? text.data() : "X request failed";
  return message + " (X error " + std::to_string(code) + ")";
}

X11Pointer::~X11Pointer() {
  if (connection_ != nullptr) {
    side_display.store(nullptr);
    XCloseDisplay(connection_->display);
    delete connection_;
  }
}

X11Pointer::Connection* X11Pointer::connection() {
  if (tried_) {
    return connection_;
  }
  tried_ = true;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return nullptr;
  }
  auto* c = new Connection;
  c->display = display;
  c->root = DefaultRootWindow(display);
  side_display.store(display);
  XErrorHandler before = XSetErrorHandler(record_side_error);
  if (before != record_side_error) {
    previous_handler = before;
  }
  int event = 0;
  int error = 0;
  int major = 2;
  int minor = 2;
  if (XQueryExtension(display, "XInputExtension", &c->xi_opcode, &event, &error) &&
      XIQueryVersion(display, &major, &minor) == Success) {
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(display, c->root, &mask, 1);
    XFlush(display);
  } else {
    c->xi_opcode = -1;
  }
  c->net_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  c->net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  c->net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  c->utf8_string = XInternAtom(display, "UTF8_STRING", False);
  connection_ = c;
  return connection_;
}

void X11Pointer::hide(NativeWindow window) {
  std::lock_guard lock(mutex_);
  if (auto* c = connection(); c != nullptr && window != 0) {
    XUnmapWindow(c->display, static_cast<Window>(window));
    XFlush(c->display);
  }
}

std::expected<PointerQuery, std::string> X11Pointer::query_pointer() {
  std::lock_guard lock(mutex_);
  auto* c = connection();
  if (c == nullptr) {
    return std::unexpected("cannot open the X display (X error 0)");
  }
  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int win_x = 0;
  int win_y = 0;
  unsigned int mask = 0;
  side_error.store(0);
  if (XQueryPointer(c->display, c->root, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask) ==
      0) {
    return std::unexpected("the pointer is on another screen (X error 0)");
  }
  c->drain();
  PointerQuery query;
  query.position = {root_x, root_y};
  query.top_level = child;
  query.left_down = (mask & Button1Mask) != 0;
  query.middle_down = (mask & Button2Mask) != 0;
  query.right_down = (mask & Button3Mask) != 0;
  query.left_pressed = std::exchange(c->left_latched, false);
  query.right_pressed = std::exchange(c->right_latched, false);
  query.middle_pressed = std::exchange(c->middle_latched, false);
  return query;
}

std::expected<ScreenPoint, std::string> X11Pointer::screen_to_client(NativeWindow window,
                                                                     ScreenPoint point) {
  std::lock_guard lock(mutex_);
  auto* c = connection();
  if (c == nullptr) {
    return std::unexpected("cannot open the X display (X error 0)");
  }
  side_error.store(0);
  int x = 0;
  int y = 0;
  Window child = 0;
  if (XTranslateCoordinates(c->display, c->root, static_cast<Window>(window), point.x, point.y, &x,
                            &y, &child) == 0) {
    int code = side_error.exchange(0);
    return std::unexpected(x_error_text(c->display, code != 0 ? code : BadWindow));
  }
  return ScreenPoint{x, y};
}

NativeWindow X11Pointer::top_level_of(NativeWindow window) {
  std::lock_guard lock(mutex_);
  auto* c = connection();
  if (c == nullptr || window == 0) {
    return 0;
  }
  auto current = static_cast<Window>(window);
  for (int depth = 0; depth < 64; ++depth) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(c->display, current, &root, &parent, &children, &count) == 0) {
      return 0;
    }
    if (children != nullptr) {
      XFree(children);
    }
    if (parent == root || parent == 0) {
      return current == root ? 0 : current;
    }
    current = parent;
  }
  return 0;
}

NativeWindow X11Pointer::foreground_window() {
  std::lock_guard lock(mutex_);
  auto* c = connection();
  if (c == nullptr) {
    return 0;
  }
  if (auto active = c->long_property(c->root, c->net_active_window, XA_WINDOW);
      active && *active != 0) {
    return *active;
  }
  // No window manager keeps _NET_ACTIVE_WINDOW: the focus is the foreground.
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(c->display, &focus, &revert);
  return focus > PointerRoot ? focus : 0;
}

std::optional<WindowFacts> X11Pointer::describe(NativeWindow window) {
  std::lock_guard lock(mutex_);
  auto* c = connection();
  if (c == nullptr || window == 0) {
    return std::nullopt;
  }
  auto w = static_cast<Window>(window);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(c->display, w, &attributes) == 0) {
    return std::nullopt;
  }
  WindowFacts facts;
  XClassHint hint{};
  if (XGetClassHint(c->display, w, &hint) != 0) {
    if (hint.res_class != nullptr) {
      facts.class_name = base::utf8_lossy(hint.res_class);
    }
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  facts.pid =
      static_cast<std::uint32_t>(c->long_property(w, c->net_wm_pid, XA_CARDINAL).value_or(0));
  auto title = c->text_property(w, c->net_wm_name, c->utf8_string);
  if (!title) {
    title = c->text_property(w, XA_WM_NAME, AnyPropertyType);
  }
  facts.title = base::utf8_lossy(title.value_or(""));
  facts.class_name = cut_to_utf16_units(facts.class_name);
  facts.title = cut_to_utf16_units(facts.title);
  return facts;
}

}  // namespace velmora::window_surface::detail
