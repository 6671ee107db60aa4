// One control connection's outgoing queue: any number of senders (ControlSender, in the session
// record), one reader (the connection's writer task). Unbounded; sending never waits.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "receiver/session.h"

namespace velmora::receiver {

// The reading end. Once it is destroyed every send fails; it is used from one task at a time.
class ControlReceiver {
public:
  ControlReceiver(ControlReceiver&&) noexcept = default;
  ControlReceiver& operator=(ControlReceiver&&) noexcept = default;
  ControlReceiver(const ControlReceiver&) = delete;
  ControlReceiver& operator=(const ControlReceiver&) = delete;
  ~ControlReceiver();

  // The next text in order; none once no sender is left and the queue is empty, or once
  // stop_waiting was called and the queue is empty. Run it on a strand (or a one-thread
  // context): the wake-up is posted to the executor it waits on.
  boost::asio::awaitable<std::optional<std::string>> receive();

  // The next text when one is waiting.
  std::optional<std::string> try_receive();

  // Makes receive() answer none instead of waiting for more (the queue drains first). Any
  // thread.
  void stop_waiting();

  // Gives up the queue as if this end were destroyed: what is queued is dropped, later sends
  // fail.
  void close();

  // `sender` feeds this queue.
  bool is_fed_by(const ControlSender& sender) const;

private:
  friend struct ControlQueueAccess;

  explicit ControlReceiver(std::shared_ptr<detail::ControlQueueState> state)
      : state_(std::move(state)) {}

  std::shared_ptr<detail::ControlQueueState> state_;
};

struct ControlQueue {
  ControlSender sender;
  ControlReceiver receiver;
};

ControlQueue make_control_queue();

// The same; the reader waits on the executor it runs on, whatever is given here.
inline ControlQueue make_control_queue(const boost::asio::any_io_executor& /*unused*/) {
  return make_control_queue();
}

}  // namespace velmora::receiver
