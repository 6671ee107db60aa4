// The receiver window's pointer as the page polls it: the cursor, the buttons, what the video
// surface recorded since the last poll (each event reported once), the cast surface's press and
// where the surface position falls on the phone's picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/await.h"
#include "platform/window_surface/x11_video_surface.h"
#include "receiver/state.h"
#include "receiver/video_surface.h"
#include "records/records/receiver_status.h"

namespace velmora::receiver {

struct PhonePosition {
  bool inside = false;
  double x = 0;
  double y = 0;

  friend bool operator==(const PhonePosition&, const PhonePosition&) = default;
};

// The surface position (cx, cy) of a width x height surface on the phone's screen, as the
// presenter draws the crop there: the drawn part's inverse, so where the presenter trims the
// crop to fill the surface, `inside` and the fractions describe what is drawn. Without
// trimming it is the crop fitted whole and centred. Outside: not inside, fractions clamped.
PhonePosition map_pointer_to_phone(std::int32_t width,
                                   std::int32_t height,
                                   const std::optional<ReceiverVideoSize>& crop,
                                   std::int32_t cx,
                                   std::int32_t cy);

struct CastSurfacePress {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The receiver window's handle as the last look-up on the main thread found it. Polls use it
// without that trip while the window answers to it, and look the window up again when it does
// not (it went, or came back as another window).
struct KnownReceiverWindow {
  std::atomic<window_surface::NativeWindow> handle{0};
};

struct PointerStateDeps {
  // Runs the window look-up on the main thread.
  base::Poster post_to_main;
  // Shared by the polls; none: every poll looks the window up.
  std::shared_ptr<KnownReceiverWindow> known_window;
  shell::Shell* shell = nullptr;
  std::shared_ptr<window_surface::WindowSurface> window_surface;
  window_surface::VideoSurfaceLayerPtr layer;
  SharedReceiverState state;
  VideoSurfaceRecords* records = nullptr;
  std::function<std::uint64_t()> cast_surface_window;
  std::function<std::optional<CastSurfacePress>()> take_cast_surface_click;
};

// A runtime task.
boost::asio::awaitable<std::expected<records::ReceiverPointerState, std::string>>
get_receiver_pointer_state(PointerStateDeps deps);

}  // namespace velmora::receiver
