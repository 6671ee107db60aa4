// Until the channels speak to the television, each loop holds its queue (so frames keep being
// accepted) and ends when its flag is cleared or it is aborted.
#include "direct_stream/channel_loops.h"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::direct_stream {

namespace {

constexpr auto kFlagPoll = std::chrono::milliseconds(50);

boost::asio::awaitable<void> hold_until_stopped(const ChannelRunningFlag& running) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (is_running(running)) {
    timer.expires_after(kFlagPoll);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace

boost::asio::awaitable<void> run_control_channel_loop(ControlLoopInputs inputs) {
  co_await hold_until_stopped(inputs.running);
}

}  // namespace velmora::direct_stream
