// Captures every log record of the process while it lives, as "<level>|<message>" texts.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

#include "logging/logging.h"

namespace velmora::testing {

class CapturedLog {
public:
  CapturedLog() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_, true);
    // Each record ends in a record separator instead of a line feed: messages hold line feeds.
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%l|%v", spdlog::pattern_time_type::local, std::string("\x1e")));
    logging::install_sinks({sink}, spdlog::level::debug);
  }

  ~CapturedLog() { logging::install_sinks({}, spdlog::level::debug); }

  // Records in order; spdlog names levels "info", "warning", "error", "debug".
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    std::string all = stream_.str();
    std::size_t pos = 0;
    for (auto end = all.find('\x1e'); end != std::string::npos; end = all.find('\x1e', pos)) {
      out.push_back(all.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }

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
  std::ostringstream stream_;
};

}  // namespace velmora::testing
