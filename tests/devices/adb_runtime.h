// A runtime to run the adb routines' tasks on in tests: one runtime thread and a blocking pool,
// as in the application.
#pragma once

#include <future>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace velmora::devices::testing {

class AdbRuntime {
public:
  AdbRuntime() : worker_([this] { io_.run(); }) {}

  ~AdbRuntime() {
    work_.reset();
    worker_.join();
    pool_.join();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }

  boost::asio::thread_pool& pool() { return pool_; }

private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  boost::asio::thread_pool pool_{2};
  std::thread worker_;
};

}  // namespace velmora::devices::testing
