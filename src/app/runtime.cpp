// Worker threads of the shared runtime and the blocking pool.
#include "app/runtime.h"

#include <algorithm>
#include <exception>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <pthread.h>

#include "logging/logging.h"

namespace velmora::app {

struct Runtime::Work {
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
};

void set_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

Runtime::Runtime() = default;

Runtime::~Runtime() {
  stop();
}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(RuntimeOptions options) {
  std::size_t workers = options.workers;
  if (workers == 0) {
    workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
  }
  std::unique_ptr<Runtime> rt(new Runtime());
  rt->io_ = std::make_unique<boost::asio::io_context>(static_cast<int>(workers));
  rt->blocking_ = std::make_unique<boost::asio::thread_pool>(
      std::max<std::size_t>(1, options.blocking_threads));
  rt->work_ = std::make_unique<Work>(Work{boost::asio::make_work_guard(*rt->io_)});
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      rt->workers_.emplace_back([io = rt->io_.get(), i] {
        set_thread_name("velmora-rt-" + std::to_string(i));
        for (;;) {
          try {
            io->run();
            return;
          } catch (const std::exception& e) {
            // A task that lets an exception escape must not take the worker with it.
            logging::get("velmoracast_desktop::runtime")->error("task failed: {}", e.what());
          }
        }
      });
    }
  } catch (const std::system_error& e) {
    rt->stop();
    return std::unexpected(std::string("cannot start runtime workers: ") + e.what());
  }
  return rt;
}

void Runtime::stop() {
  if (stopped_) {
    return;
  }
  stopped_ = true;
  work_.reset();
  if (io_) {
    io_->stop();
  }
  for (auto& t : workers_) {
    if (t.joinable()) {
      t.join();
    }
  }
  if (blocking_) {
    blocking_->stop();
    blocking_->join();
  }
}

}  // namespace velmora::app
