// The outgoing queue: a locked list, and the reader's parked timer that a change expires.
#include "receiver/control/control_queue.h"

#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::receiver {

namespace detail {

struct ControlQueueState {
  // Wakes the parked reader, if any; called with the lock released. The timer is only touched
  // on its own executor, where the reader parked.
  void wake() {
    std::shared_ptr<boost::asio::steady_timer> timer;
    {
      std::lock_guard lock(mutex);
      timer = std::move(parked);
    }
    if (timer) {
      boost::asio::post(timer->get_executor(), [timer] {
        timer->expires_at(boost::asio::steady_timer::time_point::min());
      });
    }
  }

  std::mutex mutex;
  std::deque<std::string> texts;
  bool senders_gone = false;
  bool reader_gone = false;
  bool stop_waiting = false;
  std::shared_ptr<boost::asio::steady_timer> parked;
};

// Shared by every copy of one ControlSender; its end closes the queue for the reader.
struct ControlSenderToken {
  explicit ControlSenderToken(std::shared_ptr<ControlQueueState> queue) : state(std::move(queue)) {}

  ControlSenderToken(const ControlSenderToken&) = delete;
  ControlSenderToken& operator=(const ControlSenderToken&) = delete;

  ~ControlSenderToken() {
    {
      std::lock_guard lock(state->mutex);
      state->senders_gone = true;
    }
    state->wake();
  }

  std::shared_ptr<ControlQueueState> state;
};

}  // namespace detail

struct ControlQueueAccess {
  static ControlQueue make() {
    auto state = std::make_shared<detail::ControlQueueState>();
    ControlSender sender;
    sender.token_ = std::make_shared<detail::ControlSenderToken>(state);
    return ControlQueue{std::move(sender), ControlReceiver(std::move(state))};
  }

  static const detail::ControlQueueState* state_of(const ControlSender& sender) {
    return sender.token_ ? sender.token_->state.get() : nullptr;
  }
};

ControlQueue make_control_queue() {
  return ControlQueueAccess::make();
}

bool ControlSender::send(std::string text) const {
  if (!token_) {
    return false;
  }
  auto& state = *token_->state;
  {
    std::lock_guard lock(state.mutex);
    if (state.reader_gone) {
      return false;
    }
    state.texts.push_back(std::move(text));
  }
  state.wake();
  return true;
}

ControlReceiver::~ControlReceiver() {
  if (state_) {
    close();
  }
}

void ControlReceiver::close() {
  // Freed outside the lock. The parked timer goes with the reader, not with the senders, which
  // may outlive the runtime it belongs to.
  std::deque<std::string> dropped;
  std::shared_ptr<boost::asio::steady_timer> parked;
  std::lock_guard lock(state_->mutex);
  state_->reader_gone = true;
  dropped.swap(state_->texts);
  parked.swap(state_->parked);
}

bool ControlReceiver::is_fed_by(const ControlSender& sender) const {
  return ControlQueueAccess::state_of(sender) == state_.get();
}

std::optional<std::string> ControlReceiver::try_receive() {
  std::lock_guard lock(state_->mutex);
  if (state_->texts.empty()) {
    return std::nullopt;
  }
  auto text = std::move(state_->texts.front());
  state_->texts.pop_front();
  return text;
}

boost::asio::awaitable<std::optional<std::string>> ControlReceiver::receive() {
  auto executor = co_await boost::asio::this_coro::executor;
  for (;;) {
    auto timer = std::make_shared<boost::asio::steady_timer>(
        executor, boost::asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->texts.empty()) {
        auto text = std::move(state_->texts.front());
        state_->texts.pop_front();
        co_return text;
      }
      if (state_->senders_gone || state_->stop_waiting) {
        co_return std::nullopt;
      }
      state_->parked = timer;
    }
    // A wake that comes before the wait starts moves the expiry, so the wait ends at once.
    auto waiting = timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_await std::move(waiting);
    std::lock_guard lock(state_->mutex);
    if (state_->parked == timer) {
      state_->parked.reset();
    }
  }
}

void ControlReceiver::stop_waiting() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop_waiting = true;
  }
  state_->wake();
}

}  // namespace velmora::receiver
