// The output lines of a child program the method starts (painter, reader): its captured
// standard output taken over from base::Process and read with a deadline.
#pragma once

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <poll.h>
#include <unistd.h>

#include "base/process.h"

namespace velmora::glass {

class ChildLines {
public:
  // `process` was spawned with its standard output captured.
  explicit ChildLines(base::Process& process) : fd_(process.release_stdout()) {}

  ~ChildLines() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  ChildLines(const ChildLines&) = delete;
  ChildLines& operator=(const ChildLines&) = delete;

  // The next line that begins with `prefix`, others passed over; none at the deadline or the
  // end of the output.
  std::optional<std::string> await(std::string_view prefix, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        if (line.starts_with(prefix)) {
          return line;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (fd_ < 0 || left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        return std::nullopt;
      }
      if (n > 0) {
        pending_.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }

private:
  int fd_;
  std::string pending_;
};

}  // namespace velmora::glass
