// The names of this process's threads, from /proc/self/task, for tests that check which
// threads are left after an owner has stopped.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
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

}  // namespace velmora::testing
