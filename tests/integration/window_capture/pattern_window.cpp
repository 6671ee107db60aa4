// A window for the capture tests, on the display DISPLAY names: a grey field with a yellow bar
// moving across it, and a frame counter along the top edge in 16 square cells of 32 pixels
// (white is 1, the most significant bit first), repainted every 33 ms at whatever size the
// window has (640x480 unless the argument says WIDTHxHEIGHT). It prints its X id once the
// window is mapped and painted; the tests move and
// resize it as any client may, and close it by ending the program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <xcb/xcb.h>

#include "integration/window_capture/pattern.h"

namespace {

using velmora::testing::pattern::kBackground;
using velmora::testing::pattern::kBar;
using velmora::testing::pattern::kBits;
using velmora::testing::pattern::kCell;

struct Painter {
  xcb_connection_t* connection = nullptr;
  xcb_window_t window = 0;
  xcb_gcontext_t gc = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  void fill(std::uint32_t rgb, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
    xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t r{x, y, w, h};
    xcb_poly_fill_rectangle(connection, window, gc, 1, &r);
  }

  void paint(std::uint32_t frame) {
    fill(kBackground, 0, 0, width, height);
    const int band = width > 40 ? width - 40 : 1;
    const auto bar_x = static_cast<std::int16_t>((frame * 12) % static_cast<std::uint32_t>(band));
    const auto below = static_cast<std::uint16_t>(height > kCell ? height - kCell : 0);
    fill(kBar, bar_x, static_cast<std::int16_t>(kCell), 40, below);
    for (int bit = 0; bit < kBits; ++bit) {
      const bool one = ((frame >> (kBits - 1 - bit)) & 1u) != 0;
      fill(one ? 0xffffffu : 0x000000u, static_cast<std::int16_t>(bit * kCell), 0, kCell, kCell);
    }
    xcb_flush(connection);
  }

  void sync() {
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }

  // Takes the events that came; answers true once the window is mapped.
  bool drain(bool& mapped) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const auto type = event->response_type & 0x7f;
      if (type == XCB_MAP_NOTIFY) {
        mapped = true;
      } else if (type == XCB_CONFIGURE_NOTIFY) {
        auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (configure->window == window) {
          width = configure->width;
          height = configure->height;
        }
      }
      std::free(event);
    }
    return xcb_connection_has_error(connection) == 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Painter p;
  unsigned width = 640;
  unsigned height = 480;
  if (argc > 1 && std::sscanf(argv[1], "%ux%u", &width, &height) != 2) {
    std::fprintf(stderr, "usage: velmora_pattern_window [WIDTHxHEIGHT]\n");
    return 2;
  }
  p.width = static_cast<std::uint16_t>(width);
  p.height = static_cast<std::uint16_t>(height);
  p.connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(p.connection) != 0) {
    std::fprintf(stderr, "pattern_window: cannot open the display\n");
    return 2;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(p.connection)).data;
  p.window = xcb_generate_id(p.connection);
  const std::uint32_t values[] = {kBackground,
                                  XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(p.connection, XCB_COPY_FROM_PARENT, p.window, screen->root, 0, 0, p.width,
                    p.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const char* title = "velmora pattern window";
  xcb_change_property(p.connection, XCB_PROP_MODE_REPLACE, p.window, XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(std::strlen(title)), title);
  p.gc = xcb_generate_id(p.connection);
  xcb_create_gc(p.connection, p.gc, p.window, 0, nullptr);
  xcb_map_window(p.connection, p.window);
  xcb_flush(p.connection);

  bool mapped = false;
  while (!mapped) {
    xcb_generic_event_t* event = xcb_wait_for_event(p.connection);
    if (event == nullptr) {
      return 2;
    }
    if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
      mapped = true;
    }
    std::free(event);
  }
  std::uint32_t frame = 0;
  p.paint(frame);
  p.sync();
  std::printf("%u\n", p.window);
  std::fflush(stdout);

  const int fd = xcb_get_file_descriptor(p.connection);
  for (;;) {
    pollfd events{.fd = fd, .events = POLLIN, .revents = 0};
    ::poll(&events, 1, 33);
    if (!p.drain(mapped)) {
      return 0;  // the display went away
    }
    p.paint(++frame);
  }
}
