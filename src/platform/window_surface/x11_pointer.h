// The video-surface layer's own X connection, for the calls any thread makes: the pointer and
// its raw-button latch (XInput 2), coordinate conversion, hiding, the foreground window and what
// a window says about itself. One mutex serialises the connection.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "platform/window_surface/x11_video_surface.h"

namespace velmora::window_surface::detail {

class X11Pointer {
public:
  X11Pointer() = default;
  ~X11Pointer();
  X11Pointer(const X11Pointer&) = delete;
  X11Pointer& operator=(const X11Pointer&) = delete;

  void hide(NativeWindow window);
  std::expected<PointerQuery, std::string> query_pointer();
  std::expected<ScreenPoint, std::string> screen_to_client(NativeWindow window, ScreenPoint point);
  NativeWindow top_level_of(NativeWindow window);
  NativeWindow foreground_window();
  std::optional<WindowFacts> describe(NativeWindow window);

private:
  struct Connection;
  // Opens the connection on first use; null when there is no display. Caller holds mutex_.
  Connection* connection();

  std::mutex mutex_;
  Connection* connection_ = nullptr;
  bool tried_ = false;
};

// "<X's text for the code> (X error <code>)".
std::string x_error_text(void* display, int code);

}  // namespace velmora::window_surface::detail
