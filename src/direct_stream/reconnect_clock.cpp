// A manual clock moves only between two looks, so its waits poll it rather than set a timer for
// the whole duration.
#include "direct_stream/reconnect_clock.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::direct_stream {

namespace {

constexpr std::chrono::milliseconds kManualLook{5};

}  // namespace

SenderClock& reconnect_clock() {
  static SenderClock clock;
  return clock;
}

boost::asio::awaitable<void> sleep_until(const SenderClock& clock,
                                         native_webrtc::Monotonic deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (auto now = clock.monotonic_now(); now < deadline; now = clock.monotonic_now()) {
    timer.expires_after(clock.is_manual() ? std::chrono::steady_clock::duration(kManualLook)
                                          : deadline - now);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace velmora::direct_stream
