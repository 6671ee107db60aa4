// One Xlib connection for the drawing threads, with an error handler that keeps our errors
// for the trap and hands every other display's errors to the handler it replaced.
#include "platform/window_surface/gdi_x11_display.h"

#include <array>
#include <cstdlib>
#include <mutex>

namespace velmora::window_surface::detail {

namespace {

struct RecordedError {
  unsigned long serial = 0;
  int code = 0;
};

// A few recent errors are enough: a trap checks right after its own requests.
constexpr std::size_t kKeptErrors = 64;

struct ErrorLog {
  std::mutex mutex;
  std::array<RecordedError, kKeptErrors> errors{};
  std::size_t next = 0;
  std::size_t count = 0;
};

ErrorLog& error_log() {
  static ErrorLog log;
  return log;
}

Display* g_display = nullptr;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display != g_display) {
    return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
  }
  ErrorLog& log = error_log();
  std::lock_guard lock(log.mutex);
  log.errors[log.next] = {event->serial, event->error_code};
  log.next = (log.next + 1) % kKeptErrors;
  log.count = std::min(log.count + 1, kKeptErrors);
  return 0;
}

}  // namespace

Display* drawing_display() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
      return;
    }
    g_display = XOpenDisplay(name);
    if (g_display != nullptr) {
      g_previous_handler = XSetErrorHandler(on_x_error);
    }
  });
  return g_display;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), first_serial_(NextRequest(display)) {
}

std::string XErrorTrap::check() {
  XSync(display_, False);
  int code = 0;
  {
    ErrorLog& log = error_log();
    std::lock_guard lock(log.mutex);
    for (std::size_t i = 0; i < log.count && code == 0; ++i) {
      const RecordedError& e = log.errors[(log.next + kKeptErrors - log.count + i) % kKeptErrors];
      if (e.serial >= first_serial_) {
        code = e.code;
      }
    }
  }
  if (code == 0) {
    return {};
  }
  std::array<char, 256> text{};
  XGetErrorText(display_, code, text.data(), static_cast<int>(text.size()));
  return std::string(text.data()) + " (X error " + std::to_string(code) + ")";
}

}  // namespace velmora::window_surface::detail
