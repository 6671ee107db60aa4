// Test helper: every log record of the process while it lives, safe to read while the loops
// still write, with a bounded wait for lines to appear.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "logging/logging.h"

namespace velmora::testing {

class LogLines {
public:
  struct Line {
    std::string level;  // spdlog's names: "info", "warning", "error"
    std::string text;
  };

  LogLines() : sink_(std::make_shared<Sink>()) {
    logging::install_sinks({sink_}, spdlog::level::debug);
  }

  ~LogLines() { logging::install_sinks({}, spdlog::level::debug); }

  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<Line> containing(const std::string& needle) const {
    std::lock_guard lock(sink_->lines_mutex);
    std::vector<Line> out;
    for (const Line& line : sink_->lines) {
      if (line.text.find(needle) != std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }

  std::size_t count(const std::string& needle) const { return containing(needle).size(); }

  // True once `count` lines hold `needle`; false after `limit`.
  bool await(const std::string& needle, std::size_t wanted, std::chrono::milliseconds limit) {
    std::unique_lock lock(sink_->lines_mutex);
    return sink_->grown.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const Line& line : sink_->lines) {
        n += line.text.find(needle) != std::string::npos ? 1 : 0;
      }
      return n >= wanted;
    });
  }

private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::mutex lines_mutex;
    std::condition_variable grown;
    std::vector<Line> lines;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      {
        std::lock_guard lock(lines_mutex);
        const auto level = spdlog::level::to_string_view(msg.level);
        lines.push_back({std::string(level.data(), level.size()),
                         std::string(msg.payload.data(), msg.payload.size())});
      }
      grown.notify_all();
    }

    void flush_() override {}
  };

  std::shared_ptr<Sink> sink_;
};

}  // namespace velmora::testing
