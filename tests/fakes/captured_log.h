// Captures every log record of the process while it lives, as "<level>|<message>" texts.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "logging/logging.h"

namespace velmora::testing {

namespace detail {

class RecordSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::vector<std::string> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t text;
    formatter_->format(msg, text);
    records_.emplace_back(text.data(), text.size());
  }

  void flush_() override {}

private:
  std::vector<std::string> records_;
};

}  // namespace detail

class CapturedLog {
public:
  CapturedLog() {
    // No line end: messages hold line feeds, and each record is kept apart.
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%l|%v", spdlog::pattern_time_type::local, std::string()));
    logging::install_sinks({sink_}, spdlog::level::debug);
  }

  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  ~CapturedLog() { logging::install_sinks({}, spdlog::level::debug); }

  // Records in order; spdlog names levels "info", "warning", "error", "debug". Safe while other
  // threads log.
  std::vector<std::string> records() const { return sink_->records(); }

  std::size_t count_containing(const std::string& needle) const {
    std::size_t n = 0;
    for (const auto& r : records()) {
      n += r.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
  }

  // The first record containing `needle`, empty when none.
  std::string find(const std::string& needle) const {
    for (const auto& r : records()) {
      if (r.find(needle) != std::string::npos) {
        return r;
      }
    }
    return {};
  }

private:
  std::shared_ptr<detail::RecordSink> sink_ = std::make_shared<detail::RecordSink>();
};

}  // namespace velmora::testing
