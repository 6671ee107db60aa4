// Each task runs on its own strand so that its cancellation signal is only touched there.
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
  // Touched on the strand only.
  boost::asio::cancellation_signal signal;
  std::atomic<bool> finished{false};
};

}  // namespace detail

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
  auto done = [control, name = std::move(name)](const std::exception_ptr& error) {
    // The slot's handler refers to the finished coroutine; drop it here, on the strand.
    control->signal.slot().clear();
    // Finished only once the ending is logged, so a waiter sees the line.
    struct MarkFinished {
      detail::TaskControl& control;
      ~MarkFinished() { control.finished.store(true); }
    } mark{*control};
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
      logging::get("velmoracast_desktop::receiver")
          ->warn("task {} ended: {}", name, failure.what());
    } catch (...) {
      logging::get("velmoracast_desktop::receiver")->warn("task {} ended", name);
    }
  };
  boost::asio::co_spawn(
      control->strand, std::move(body),
      boost::asio::bind_cancellation_slot(control->signal.slot(), std::move(done)));
  return TaskHandle(control);
}

}  // namespace velmora::receiver
