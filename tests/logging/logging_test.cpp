// Loggers shared by threads while the installed sinks change under them.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "logging/logging.h"

namespace velmora::logging {
namespace {

class CountingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

protected:
  void sink_it_(const spdlog::details::log_msg&) override { ++count_; }

  void flush_() override {}

private:
  std::size_t count_ = 0;
};

// Sinks were replaced while a record was being handed to the old ones, which freed the list
// being walked. Every record reaches exactly one of the sinks installed meanwhile.
TEST(Logging, SinksReplacedWhileOthersLogLoseNoRecord) {
  constexpr int kThreads = 3;
  constexpr int kLinesEach = 100'000;
  std::vector<std::shared_ptr<CountingSink>> installed = {std::make_shared<CountingSink>()};
  install_sinks({installed.back()}, spdlog::level::debug);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&running] {
      const LoggerPtr logger = get("velmoracast_desktop::logging_test");
      for (int i = 0; i < kLinesEach; ++i) {
        logger->info("line {}", i);
      }
      running.fetch_sub(1);
    });
  }
  while (running.load() > 0) {
    installed.push_back(std::make_shared<CountingSink>());
    install_sinks({installed.back()}, spdlog::level::debug);
  }
  for (auto& thread : threads) {
    thread.join();
  }
  install_sinks({}, spdlog::level::debug);

  std::size_t received = 0;
  for (const auto& sink : installed) {
    received += sink->count();
  }
  EXPECT_EQ(received, static_cast<std::size_t>(kThreads) * kLinesEach);
  EXPECT_GT(installed.size(), 1U);
}

}  // namespace
}  // namespace velmora::logging
