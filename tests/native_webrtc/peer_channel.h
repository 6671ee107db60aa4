// The line form the real-peer test and its two programs speak over a socket: "<kind> <JSON>\n",
// the JSON compact so that a line never breaks inside a message.
#pragma once

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "records/json/value.h"

namespace velmora::testing {

struct PeerMessage {
  std::string kind;
  json::Value body;
};

// Splits the bytes of a stream into messages; a line that does not parse is kept as its kind
// with a null body, so the reader can report it.
class PeerLineReader {
public:
  void append(std::string_view bytes) { pending_.append(bytes); }

  std::optional<PeerMessage> next() {
    auto end = pending_.find('\n');
    if (end == std::string::npos) {
      return std::nullopt;
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    auto space = line.find(' ');
    PeerMessage message{line.substr(0, space), nullptr};
    if (space != std::string::npos) {
      auto body = json::parse(std::string_view(line).substr(space + 1));
      if (body) {
        message.body = std::move(*body);
      }
    }
    return message;
  }

private:
  std::string pending_;
};

// Writes whole messages; any thread (GStreamer's signal threads write beside the main loop).
class PeerLineWriter {
public:
  explicit PeerLineWriter(int fd) : fd_(fd) {}

  bool send(std::string_view kind, const json::Value& body) {
    std::string line(kind);
    line += ' ';
    line += json::write_compact(body);
    line += '\n';
    std::lock_guard lock(mutex_);
    for (std::size_t done = 0; done < line.size();) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

private:
  int fd_;
  std::mutex mutex_;
};

}  // namespace velmora::testing
