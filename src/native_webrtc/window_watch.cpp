// Each check takes every lock alone and briefly, and none across a wait; the stored size is
// compared and replaced under the configuration lock, which the caps watch shares.
#include "native_webrtc/window_watch.h"

#include <cstdint>
#include <optional>

#include <boost/system/system_error.hpp>

#include "native_webrtc/fit_layout.h"
#include "native_webrtc/log.h"
#include "native_webrtc/relayout.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

bool check_window_geometry(NativeWebRTCState& state, const std::string& session_id) {
  if (!session_is_current(state, session_id)) {
    return false;
  }
  std::optional<records::NativeWebRTCConfig> copy;
  if (auto config = state.config.lock()) {
    copy = **config;
  }
  if (!copy || !is_window_capture(*copy)) {
    return true;
  }
  auto pipeline = take_ref(state.pipeline);
  if (!pipeline) {
    return true;
  }
  auto previous_width = static_cast<std::int32_t>(copy->source_width.value_or(0));
  auto previous_height = static_cast<std::int32_t>(copy->source_height.value_or(0));
  auto [live_width, live_height] = window_source_size(*copy);
  auto candidate_width = static_cast<std::int32_t>(live_width);
  auto candidate_height = static_cast<std::int32_t>(live_height);
  if (candidate_width <= 0 || candidate_height <= 0 ||
      (candidate_width == previous_width && candidate_height == previous_height)) {
    return true;
  }
  auto outcome = update_layout_for_window_geometry(state, pipeline.get(), candidate_width,
                                                   candidate_height, "window_geometry_watch");
  if (!outcome) {
    native_log()->warn(
        "[Native WebRTC][WindowGeometry] failed to apply live window geometry {}x{}: {}",
        candidate_width, candidate_height, outcome.error());
    return true;
  }
  push_recent_event(state, "window_geometry_update_applied",
                    "Applied window geometry update from selected window live geometry",
                    {{"previous_source_width", previous_width},
                     {"previous_source_height", previous_height},
                     {"candidate_source_width", candidate_width},
                     {"candidate_source_height", candidate_height},
                     {"target_width", static_cast<std::int32_t>(copy->width)},
                     {"target_height", static_cast<std::int32_t>(copy->height)},
                     {"apply_strategy", "live_window_geometry"}});
  return true;
}

boost::asio::awaitable<void> watch_window_geometry(NativeWebRTCState& state,
                                                   std::string session_id) {
  auto next = state.clock.monotonic_now();
  for (;;) {
    try {
      co_await wait_on_state_clock(state, next);
    } catch (const boost::system::system_error&) {
      co_return;  // cancelled
    }
    if (!check_window_geometry(state, session_id)) {
      co_return;
    }
    next += kWindowGeometryInterval;
  }
}

}  // namespace velmora::native_webrtc
