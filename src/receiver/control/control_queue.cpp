// The outgoing queue: a locked list plus a doorbell channel that wakes the one reader.
#include "receiver/control/control_queue.h"

#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::receiver {

namespace detail {

struct ControlQueueState {
  explicit ControlQueueState(const boost::asio::any_io_executor& executor)
      : doorbell(executor, 1) {}

  // A full doorbell already means "look again", so a failed ring loses nothing.
  void ring() { doorbell.try_send(boost::system::error_code{}); }

  std::mutex mutex;
  std::deque<std::string> texts;
  bool senders_gone = false;
  bool reader_gone = false;
  bool stop_waiting = false;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> doorbell;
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
    state->ring();
  }

  std::shared_ptr<ControlQueueState> state;
};

}  // namespace detail

struct ControlQueueAccess {
  static ControlQueue make(const boost::asio::any_io_executor& executor) {
    auto state = std::make_shared<detail::ControlQueueState>(executor);
    ControlSender sender;
    sender.token_ = std::make_shared<detail::ControlSenderToken>(state);
    return ControlQueue{std::move(sender), ControlReceiver(std::move(state))};
  }

  static const detail::ControlQueueState* state_of(const ControlSender& sender) {
    return sender.token_ ? sender.token_->state.get() : nullptr;
  }
};

ControlQueue make_control_queue(const boost::asio::any_io_executor& executor) {
  return ControlQueueAccess::make(executor);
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
  state.ring();
  return true;
}

ControlReceiver::~ControlReceiver() {
  if (state_) {
    close();
  }
}

void ControlReceiver::close() {
  std::deque<std::string> dropped;  // freed outside the lock
  std::lock_guard lock(state_->mutex);
  state_->reader_gone = true;
  dropped.swap(state_->texts);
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
  for (;;) {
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
    }
    co_await state_->doorbell.async_receive(boost::asio::use_awaitable);
  }
}

void ControlReceiver::stop_waiting() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop_waiting = true;
  }
  state_->ring();
}

}  // namespace velmora::receiver
