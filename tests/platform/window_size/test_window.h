// Test helper: an unmapped X window of a known size on the display named by DISPLAY, made on
// its own connection and destroyed with it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace velmora::window_size::testing {

class TestWindow {
public:
  // parent 0: a child of the root window.
  TestWindow(std::uint16_t width, std::uint16_t height, xcb_window_t parent = 0)
      : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) {
      return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    id_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, parent != 0 ? parent : screen->root,
                      10, 20, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      0, nullptr);
    sync();
  }

  ~TestWindow() {
    if (id_ != 0) {
      xcb_destroy_window(connection_, id_);
      sync();
    }
    xcb_disconnect(connection_);
  }

  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // 0 when the display could not be opened.
  xcb_window_t id() const { return id_; }

  void resize(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t values[] = {width, height};
    xcb_configure_window(connection_, id_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    sync();
  }

private:
  // A round trip: the server has carried out every request before other clients look.
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_;
  xcb_window_t id_ = 0;
};

}  // namespace velmora::window_size::testing
