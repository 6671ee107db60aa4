// Each task runs on its own strand so that its cancellation signal is only touched there. The
// signal's slot holds the coroutine's cancellation state, so the control block that owns the
// signal outlives the coroutine's frame: its last hold is let go on a later turn of the strand.
#include "receiver/task.h"

#include <atomic>
#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "logging/logging.h"

namespace velmora::receiver {

namespace detail {

struct TaskControl {
  explicit TaskControl(boost::asio::strand<boost::asio::any_io_executor> s)
      : strand(std::move(s)) {}

  boost::asio::strand<boost::asio::any_io_executor> strand;
  // Touched on the strand only. Its slot holds co_spawn's cancellation handler, in which the
  // coroutine's cancellation state lives; it is never cleared while the coroutine may run.
  boost::asio::cancellation_signal signal;
  // Set on the strand when the body has ended; a cancel that comes later does nothing.
  std::atomic<bool> finished{false};
};

}  // namespace detail

namespace {

void log_ending(const std::string& name, const std::exception_ptr& error) {
  if (!error) {
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& failure) {
    if (failure.code() != boost::asio::error::operation_aborted) {
      logging::get("velmoracast_desktop::receiver")
          ->warn("task {} ended: {}", name, failure.what());
    }
  } catch (const std::exception& failure) {
    logging::get("velmoracast_desktop::receiver")->warn("task {} ended: {}", name, failure.what());
  } catch (...) {
    logging::get("velmoracast_desktop::receiver")->warn("task {} ended", name);
  }
}

}  // namespace

TaskHandle::TaskHandle(std::shared_ptr<detail::TaskControl> control)
    : control_(std::move(control)) {
}

void TaskHandle::cancel() const {
  if (!control_ || control_->finished.load()) {
    return;
  }
  boost::asio::post(control_->strand, [control = control_] {
    if (!control->finished.load()) {
      control->signal.emit(boost::asio::cancellation_type::terminal);
    }
  });
}

bool TaskHandle::is_finished() const {
  return !control_ || control_->finished.load();
}

TaskHandle spawn_task(const boost::asio::any_io_executor& executor,
                      boost::asio::awaitable<void> body,
                      std::string name) {
  auto control = std::make_shared<detail::TaskControl>(boost::asio::make_strand(executor));
  // co_spawn calls this inside its entry frame, which is still running and still refers to the
  // cancellation state in `signal`'s slot: the control block must outlive that frame.
  auto done = [control, name = std::move(name)](const std::exception_ptr& error) mutable {
    log_ending(name, error);
    // Finished only once the ending is logged, so a waiter sees the line.
    control->finished.store(true);
    // The strand runs this after the entry frame has gone, whoever else still holds a handle.
    const auto strand = control->strand;
    boost::asio::post(strand, [keep = std::move(control)] {});
  };
  boost::asio::co_spawn(
      control->strand, std::move(body),
      boost::asio::bind_cancellation_slot(control->signal.slot(), std::move(done)));
  return TaskHandle(control);
}

}  // namespace velmora::receiver
