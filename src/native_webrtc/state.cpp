// The state's construction and end.
#include "native_webrtc/state.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "native_webrtc/launch/launch_policy.h"

namespace velmora::native_webrtc {

NativeWebRTCState::NativeWebRTCState(StateDeps deps_in) : deps(std::move(deps_in)) {
}

NativeWebRTCState::~NativeWebRTCState() {
  auto held = pipeline.lock();
  if (held && **held) {
    gst_element_set_state((*held)->get(), GST_STATE_NULL);
  }
}

boost::asio::awaitable<void> wait_on_state_clock(NativeWebRTCState& state, Monotonic deadline) {
  constexpr std::chrono::milliseconds kManualClockPoll{5};
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (auto now = state.clock.monotonic_now(); now < deadline; now = state.clock.monotonic_now()) {
    if (state.clock.is_manual()) {
      timer.expires_after(kManualClockPoll);
    } else {
      timer.expires_after(deadline - now);
    }
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

std::string now_text(const NativeWebRTCState& state) {
  return format_utc_rfc3339(state.clock.wall_now());
}

base::GstPtr<GstElement> take_ref(Locked<base::GstPtr<GstElement>>& member) {
  auto held = member.lock();
  if (!held || !**held) {
    return nullptr;
  }
  return base::GstPtr<GstElement>(GST_ELEMENT(gst_object_ref((*held)->get())));
}

}  // namespace velmora::native_webrtc
