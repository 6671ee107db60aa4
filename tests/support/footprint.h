// What a process holds, read from /proc: open descriptors, threads and resident memory, for
// tests that start and stop servers many times or flood them.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/types.h>

namespace velmora::testing {

struct Footprint {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  long rss_kib = 0;
};

inline Footprint footprint(pid_t pid) {
  Footprint seen;
  const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(pid);
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(proc / "fd", ec);
       it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++seen.descriptors;
  }
  for (auto it = std::filesystem::directory_iterator(proc / "task", ec);
       it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++seen.threads;
  }
  std::ifstream status(proc / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) {
      seen.rss_kib = std::stol(line.substr(6));
    }
  }
  return seen;
}

// The footprint once its descriptors and threads equal `wanted`, read again and again for at
// most `limit` (tasks that answered their stop may close a socket or end a thread just after);
// the last reading when they never do.
inline Footprint settled_footprint(pid_t pid,
                                   const Footprint& wanted,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Footprint seen = footprint(pid);
  while ((seen.descriptors != wanted.descriptors || seen.threads != wanted.threads) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    seen = footprint(pid);
  }
  return seen;
}

}  // namespace velmora::testing
