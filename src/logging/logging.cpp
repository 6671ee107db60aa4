// Logger registry over spdlog with one shared sink list.
#include "logging/logging.h"

#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace velmora::logging {

namespace {

using SinkList = std::vector<spdlog::sink_ptr>;

// Every logger's only sink: it hands each record to the sinks in force. A logger's own sink list
// is not safe to change while other threads log through it; this list is swapped whole.
class DispatchSink final : public spdlog::sinks::sink {
public:
  void replace(SinkList sinks) {
    auto next = std::make_shared<const SinkList>(std::move(sinks));
    std::lock_guard lock(mutex_);
    current_.swap(next);
  }

  // The list is held for the whole loop: a replace meanwhile must not free the list being
  // walked.
  void log(const spdlog::details::log_msg& msg) override {
    const auto sinks = current();
    for (const auto& sink : *sinks) {
      if (sink->should_log(msg.level)) {
        sink->log(msg);
      }
    }
  }

  void flush() override {
    const auto sinks = current();
    for (const auto& sink : *sinks) {
      sink->flush();
    }
  }

  // Each installed sink keeps its own format.
  void set_pattern(const std::string&) override {}

  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
  // A mutex rather than std::atomic<std::shared_ptr>: GCC 12's load releases its lock with a
  // relaxed store, which leaves the read of the pointer racing the next store.
  std::shared_ptr<const SinkList> current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

  mutable std::mutex mutex_;
  std::shared_ptr<const SinkList> current_ =
      std::make_shared<const SinkList>(SinkList{std::make_shared<spdlog::sinks::stderr_sink_mt>()});
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<DispatchSink> dispatch = std::make_shared<DispatchSink>();
  spdlog::level::level_enum level = spdlog::level::debug;
  std::map<std::string, LoggerPtr, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: loggers are used until exit
  return *r;
}

}  // namespace

LoggerPtr get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) {
    return it->second;
  }
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.dispatch);
  logger->set_level(r.level);
  logger->flush_on(spdlog::level::warn);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

LoggerPtr app_logger() {
  return get("velmoracast_desktop");
}

void install_sinks(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.dispatch->replace(std::move(sinks));
  r.level = level;
  for (auto& [name, logger] : r.loggers) {
    logger->set_level(level);
  }
}

}  // namespace velmora::logging
