// One-shot signals over a thread-safe channel of one slot: the first send fills it, and the
// waiter sees it filled from then on.
#include "local_servers/discovery/stop_channel.h"

#include <atomic>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::discovery {

namespace detail {

struct OneShot {
  explicit OneShot(const boost::asio::any_io_executor& executor) : channel(executor, 1) {}

  void fire() {
    if (!fired.exchange(true)) {
      channel.try_send(boost::system::error_code{});
    }
  }

  boost::asio::awaitable<void> wait() {
    if (seen.load()) {
      co_return;
    }
    boost::system::error_code ec;
    co_await channel.async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // A wait cancelled by an awaitable operator has seen nothing.
    if (!ec) {
      seen.store(true);
    }
  }

  std::atomic<bool> fired{false};
  std::atomic<bool> seen{false};
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

}  // namespace detail

StopWaiter::StopWaiter(const webdav::StopReceiver& stop,
                       const boost::asio::any_io_executor& executor)
    : shot_(std::make_shared<detail::OneShot>(executor)) {
  // The signal may come on any thread; the channel is safe there.
  stop.on_stop([shot = shot_] { shot->fire(); });
}

boost::asio::awaitable<void> StopWaiter::wait() {
  if (shot_) {
    co_await shot_->wait();
  }
}

TaskDone::TaskDone(const boost::asio::any_io_executor& executor)
    : shot_(std::make_shared<detail::OneShot>(executor)) {
}

void TaskDone::mark_done() {
  shot_->fire();
}

boost::asio::awaitable<void> TaskDone::wait() {
  co_await shot_->wait();
}

}  // namespace velmora::discovery
