// What the transfer tests share: a folder of their own, the cancel slot, and the events a
// transfer sent, in order, with a hook that runs on the transferring thread as each arrives.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/managed_states.h"
#include "fakes/temp_folder.h"

namespace velmora::webdav_client::testing {

template <class Progress>
class EventLog {
public:
  // Runs with each event before it is stored; may touch the slot or the files.
  std::function<void(const Progress&)> on_event;

  void operator()(const Progress& progress) {
    if (on_event) {
      on_event(progress);
    }
    std::lock_guard lock(mutex_);
    events_.push_back(progress);
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  std::vector<Progress> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Progress> events_;
};

inline bool slot_is_empty(app::TransferCancelSlot& slot) {
  auto guard = slot.lock();
  return guard && !**guard;
}

inline void raise_flag(app::TransferCancelSlot& slot) {
  if (auto guard = slot.lock(); guard && **guard) {
    (***guard)->store(true);
  }
}

// A file of `size` bytes; holes unless `fill` is set.
inline std::filesystem::path
make_file(const std::filesystem::path& path, std::uint64_t size, char fill = 0) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fill != 0) {
    std::string block(size, fill);
    EXPECT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(size));
  } else {
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  }
  ::close(fd);
  return path;
}

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in `folder`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace velmora::webdav_client::testing
