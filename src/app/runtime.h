// The shared asynchronous runtime (one io_context run by a few worker threads, where commands
// and servers run as coroutines) and the blocking pool for file, system and GStreamer work.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velmora::app {

struct RuntimeOptions {
  std::size_t workers = 0;  // 0: two to four, after the machine's cores
  std::size_t blocking_threads = 4;
};

class Runtime {
public:
  static std::expected<std::unique_ptr<Runtime>, std::string> create(RuntimeOptions options = {});
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return *io_; }

  boost::asio::thread_pool& blocking() { return *blocking_; }

  // Stops the workers and the pool and joins them; later calls do nothing. Not from a worker.
  void stop();

private:
  Runtime();

  struct Work;
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;
  std::unique_ptr<Work> work_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

// Names the calling thread (at most 15 characters reach the kernel).
void set_thread_name(const std::string& name);

}  // namespace velmora::app
