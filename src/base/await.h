// Awaiting work that must run on another thread (the main thread, the blocking pool) from a
// task of the shared runtime; the task resumes on its own executor with the result.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::base {

// Runs a function on some thread; a function it drops unrun ends the waiting task instead.
using Poster = std::function<void(std::function<void()>)>;

// Runs `fn` where `post` sends it; an exception from `fn` is rethrown in the task, not there.
// When `post` drops `fn` unrun (the main loop has gone), the task is destroyed without resuming.
template <class R>
boost::asio::awaitable<R> run_via(Poster post, std::function<R()> fn) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
  auto initiation = [&post, executor, fn = std::move(fn)](auto handler) mutable {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    post([shared, fn, executor]() mutable {
      std::exception_ptr error;
      R result{};
      try {
        result = fn();
      } catch (...) {
        error = std::current_exception();
      }
      boost::asio::post(executor, [shared, error, result = std::move(result)]() mutable {
        std::move (*shared)(error, std::move(result));
      });
    });
  };
  R result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                  void(std::exception_ptr, R)>(
      std::move(initiation), boost::asio::use_awaitable);
  co_return result;
}

// `fn` on the blocking pool: file, system and library work that must not hold a runtime worker.
template <class R>
boost::asio::awaitable<R> run_blocking(boost::asio::thread_pool& pool, std::function<R()> fn) {
  Poster post = [&pool](std::function<void()> work) {
    boost::asio::post(pool, std::move(work));
  };
  auto task = run_via<R>(std::move(post), std::move(fn));
  R result = co_await std::move(task);
  co_return result;
}

// run_blocking with the job's own failure (an exception it threw) as a text instead.
template <class R>
boost::asio::awaitable<std::expected<R, std::string>>
run_blocking_caught(boost::asio::thread_pool& pool, std::function<R()> fn) {
  std::string failure;
  try {
    auto task = run_blocking(pool, std::move(fn));
    R result = co_await std::move(task);
    co_return result;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return std::unexpected(std::move(failure));
}

}  // namespace velmora::base
