// What the window-capture road tests share: openbox, the pattern program, moving and resizing its
// window as any client may (the window manager carries it out), and the direct start's
// arguments for a window.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <xcb/xcb.h>

#include "fakes/build_dir.h"
#include "fakes/x_windows.h"
#include "records/json/value.h"

namespace velmora::testing {

// openbox on the display for one test, and the display as it was afterwards.
class Openbox {
public:
  // Null, with `why` said, when openbox did not start.
  static std::unique_ptr<Openbox> start(std::string& why) {
    auto wm = WindowManager::start();
    if (!wm) {
      why = wm.error();
      return nullptr;
    }
    return std::unique_ptr<Openbox>(new Openbox(std::move(*wm)));
  }

  // openbox leaves its active-window record on the root; a later test would take that window
  // for the foreground.
  ~Openbox() {
    wm_.reset();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(held_)).data->root;
    const std::string name = "_NET_ACTIVE_WINDOW";
    auto* atom = xcb_intern_atom_reply(
        held_, xcb_intern_atom(held_, 1, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
      xcb_delete_property(held_, root, atom->atom);
    }
    std::free(atom);
    std::free(xcb_get_input_focus_reply(held_, xcb_get_input_focus(held_), nullptr));
    xcb_disconnect(held_);
  }

  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;

private:
  // openbox's start-up check maps a window and ends its connection; the server hands that id
  // range to the next client, and openbox, still holding the old window's state, would shrink a
  // new window of the same id to it. This connection takes the range first.
  explicit Openbox(WindowManager wm) : wm_(std::move(wm)), held_(xcb_connect(nullptr, nullptr)) {}

  std::optional<WindowManager> wm_;
  xcb_connection_t* held_;
};

inline std::string pattern_program() {
  return (build_dir() / "tests/integration/window_capture/velmora_pattern_window").string();
}

// `mask` names the two values: position (X | Y) or size (WIDTH | HEIGHT).
inline void configure_window(std::uint32_t window, std::uint16_t mask, int a, int b) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const std::uint32_t values[] = {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
  xcb_configure_window(c, window, mask, values);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// start_direct_streaming's arguments: the window by the d3d11 capture to 127.0.0.1, 1280 x 720.
inline json::Value direct_window_start(std::uint32_t window) {
  return {{"config",
           {{"host", "127.0.0.1"},
            {"device_name", "Desktop PC"},
            {"video_width", 1280},
            {"video_height", 720},
            {"video_fps", 30},
            {"bitrate_kbps", 4000},
            {"enable_audio", false},
            {"audio_codec", "AAC"},
            {"capture_mode", "d3d11"},
            {"encoder", "x264enc"}}},
          {"sourceId", "window-" + std::to_string(window)}};
}

}  // namespace velmora::testing
