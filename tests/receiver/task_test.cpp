#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "receiver/task.h"

namespace velmora::receiver {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The bodies are lambdas called on the spot, whose closures go at the end of the spawning
// statement: what a body uses comes in as parameters, which its frame keeps.
class TaskTest : public ::testing::Test {
protected:
  TaskTest() : work_(io_.get_executor()) {
    for (auto& thread : threads_) {
      thread = std::thread([this] { io_.run(); });
    }
  }

  ~TaskTest() override {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) {
      thread.join();
    }
  }

  static bool wait_finished(const TaskHandle& task) {
    for (int i = 0; i < 500 && !task.is_finished(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return task.is_finished();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread threads_[2];
};

// The task waits in accept on a listener it owns: after the cancel the port is free again.
TEST_F(TaskTest, CancelledTaskStopsAtItsSuspensionAndClosesItsSocket) {
  tcp::acceptor probe(io_, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();

  std::promise<void> listening;
  std::atomic<bool> after_accept{false};
  auto task = spawn_task(
      io_.get_executor(),
      [](std::uint16_t port, std::promise<void>& listening,
         std::atomic<bool>& after_accept) -> asio::awaitable<void> {
        tcp::acceptor acceptor(co_await asio::this_coro::executor,
                               {asio::ip::make_address("127.0.0.1"), port});
        listening.set_value();
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        after_accept = true;
      }(port, listening, after_accept),
      "accept");
  listening.get_future().wait();
  EXPECT_FALSE(task.is_finished());

  task.cancel();
  ASSERT_TRUE(wait_finished(task));
  EXPECT_FALSE(after_accept.load());
  boost::system::error_code error;
  tcp::acceptor again(io_);
  again.open(tcp::v4());
  again.bind({asio::ip::make_address("127.0.0.1"), port}, error);
  EXPECT_FALSE(error) << error.message();
}

// A task busy between suspensions stops at the next one, not in the middle of its step.
TEST_F(TaskTest, CancelDuringAStepTakesEffectAtTheNextSuspension) {
  std::promise<void> inside;
  std::promise<void> release;
  auto release_future = release.get_future();
  std::atomic<int> steps{0};
  auto task = spawn_task(
      io_.get_executor(),
      [](std::promise<void>& inside, std::future<void>& release_future,
         std::atomic<int>& steps) -> asio::awaitable<void> {
        inside.set_value();
        release_future.wait();
        ++steps;
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
        co_await timer.async_wait(asio::use_awaitable);
        ++steps;
      }(inside, release_future, steps),
      "step");
  inside.get_future().wait();
  task.cancel();
  release.set_value();
  ASSERT_TRUE(wait_finished(task));
  EXPECT_EQ(steps.load(), 1);
}

TEST_F(TaskTest, CancellingAnEndedOrEmptyTaskDoesNothing) {
  std::atomic<int> runs{0};
  auto task = spawn_task(
      io_.get_executor(),
      [](std::atomic<int>& runs) -> asio::awaitable<void> {
        ++runs;
        co_return;
      }(runs),
      "short");
  ASSERT_TRUE(wait_finished(task));
  task.cancel();
  task.cancel();
  TaskHandle{}.cancel();
  EXPECT_TRUE(TaskHandle{}.is_finished());
  EXPECT_EQ(runs.load(), 1);
}

// Releasing the handle leaves the task running.
TEST_F(TaskTest, ReleasedHandleDoesNotCancel) {
  std::promise<void> ran;
  {
    auto task = spawn_task(
        io_.get_executor(),
        [](std::promise<void>& ran) -> asio::awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor,
                                   std::chrono::milliseconds(20));
          co_await timer.async_wait(asio::use_awaitable);
          ran.set_value();
        }(ran),
        "released");
  }
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace velmora::receiver
