// Loops run on a strand of their own so that an abort, posted there, never races the wait it
// cancels.
#include "direct_stream/loop_task.h"

#include <atomic>
#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "direct_stream/log.h"

namespace velmora::direct_stream {

namespace {

// co_spawn may run a task inline up to its first wait; the callers hold locks the loop takes,
// so the task's body begins only after a trip through the strand's queue.
boost::asio::awaitable<void> after_yield(boost::asio::awaitable<void> task) {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_await std::move(task);
}

}  // namespace

struct LoopTask::State {
  explicit State(boost::asio::io_context& io) : strand(boost::asio::make_strand(io)) {}

  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  boost::asio::cancellation_signal signal;
  std::atomic<bool> finished{false};
};

LoopTask
LoopTask::spawn(boost::asio::io_context& io, boost::asio::awaitable<void> task, std::string name) {
  auto state = std::make_shared<State>(io);
  // The completion handler holds the state, so the signal outlives every wait bound to it.
  boost::asio::co_spawn(
      state->strand, after_yield(std::move(task)),
      boost::asio::bind_cancellation_slot(
          state->signal.slot(), [state, name = std::move(name)](std::exception_ptr failure) {
            state->finished.store(true);
            if (!failure) {
              return;
            }
            try {
              std::rethrow_exception(failure);
            } catch (const boost::system::system_error& error) {
              if (error.code() != boost::asio::error::operation_aborted) {
                stream_log()->warn("pontiro-tcp | {} task ended: {}", name, error.what());
              }
            } catch (const std::exception& error) {
              stream_log()->warn("pontiro-tcp | {} task ended: {}", name, error.what());
            }
          }));
  return LoopTask(std::move(state));
}

void LoopTask::abort() const {
  if (state_ == nullptr) {
    return;
  }
  boost::asio::post(state_->strand, [state = state_] {
    state->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

bool LoopTask::is_finished() const {
  return state_ == nullptr || state_->finished.load();
}

}  // namespace velmora::direct_stream
