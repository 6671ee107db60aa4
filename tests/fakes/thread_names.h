// The names of this process's threads, from /proc/self/task, for tests that check which
// threads are left after an owner has stopped.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name)) {
      names.push_back(name);
    }
  }
  return names;
}

inline std::size_t threads_named(const std::string& name) {
  auto names = thread_names();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

namespace detail {

// Waits up to `limit` for `count()` to come down to `target` and answers the last count.
template <typename Count>
std::size_t count_after_join(Count count, std::size_t target, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t now = count();
  while (now > target && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    now = count();
  }
  return now;
}

}  // namespace detail

// For checks that a joined thread is gone: a join returns when the thread has cleared its id,
// a moment before the kernel drops it from /proc, so this waits up to `limit` for the count to
// reach zero and answers the last count.
inline std::size_t
threads_named_after_join(const std::string& name,
                         std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  return detail::count_after_join([&] { return threads_named(name); }, 0, limit);
}

// The same for checks that at most `most` threads of a name are held: one whose work has just
// ended is given up to `limit` to leave.
inline std::size_t
threads_named_down_to(const std::string& name,
                      std::size_t most,
                      std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  return detail::count_after_join([&] { return threads_named(name); }, most, limit);
}

// The same for the number of all threads: waits for it to come down to `expected`.
inline std::size_t
thread_count_after_join(std::size_t expected,
                        std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  return detail::count_after_join([] { return thread_names().size(); }, expected, limit);
}

}  // namespace velmora::testing
