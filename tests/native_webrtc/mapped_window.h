// Test helper: a mapped X window of the test's own on the display DISPLAY names, filled with
// one colour, moved, resized and closed on cue. Every call returns once the server has carried it
// out.
#pragma once

#include <cstdint>
#include <cstdlib>

#include <xcb/xcb.h>

namespace velmora::native_webrtc::testing {

class MappedWindow {
public:
  MappedWindow(std::uint16_t width, std::uint16_t height)
      : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) {
      return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    id_ = xcb_generate_id(connection_);
    // Override-redirect: no window manager may change the size the test sets.
    const std::uint32_t values[] = {0x3366cc, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, id_);
    sync();
  }

  ~MappedWindow() {
    close();
    xcb_disconnect(connection_);
  }

  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;

  // 0 when the display could not be opened.
  xcb_window_t id() const { return id_; }

  void resize(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t values[] = {width, height};
    xcb_configure_window(connection_, id_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    sync();
  }

  void move(std::int32_t x, std::int32_t y) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(connection_, id_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    sync();
  }

  // Unmapped, as a minimised window is: it exists but shows nothing.
  void hide() {
    xcb_unmap_window(connection_, id_);
    sync();
  }

  void close() {
    if (id_ != 0) {
      xcb_destroy_window(connection_, id_);
      sync();
      id_ = 0;
    }
  }

private:
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_;
  xcb_window_t id_ = 0;
};

}  // namespace velmora::native_webrtc::testing
