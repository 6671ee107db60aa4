#include <chrono>
#include <ctime>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "fakes/rtsp_host.h"
#include "rtsp/smoke_test.h"
#include "rtsp/start.h"

namespace velmora::rtsp {
namespace {

using namespace std::chrono_literals;

records::RtspSenderState state_of(std::uint64_t session, std::string state) {
  return {session, std::move(state), "b", std::nullopt, std::nullopt, false};
}

records::RtspRuntimeStats stats_of(std::uint64_t session, std::string phase) {
  records::RtspRuntimeStats s;
  s.session_id = session;
  s.phase = std::move(phase);
  s.backend = "b";
  return s;
}

TEST(SmokeTestRequestTest, DurationIsClamped) {
  const struct {
    std::optional<std::uint64_t> requested;
    std::chrono::milliseconds run;
  } cases[] = {{std::nullopt, 1800ms}, {0, 800ms},         {500, 800ms},      {800, 800ms},
               {5000, 5000ms},         {120000, 120000ms}, {600000, 120000ms}};

  for (const auto& c : cases) {
    EXPECT_EQ(smoke_run_duration(c.requested), c.run) << c.requested.value_or(0);
  }
}

TEST(SmokeTestRequestTest, AddressGivenOrStampedWithLocalTime) {
  EXPECT_EQ(smoke_test_url(std::string("rtsp://x/a/b"), {}), "rtsp://x/a/b");
  // An empty address is used as given.
  EXPECT_EQ(smoke_test_url(std::string(), {}), "");
  std::tm moment{};
  moment.tm_year = 2026 - 1900;
  moment.tm_mon = 0;
  moment.tm_mday = 2;
  moment.tm_hour = 3;
  moment.tm_min = 4;
  moment.tm_sec = 5;
  moment.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&moment));
  EXPECT_EQ(smoke_test_url(std::nullopt, at),
            "rtsp://127.0.0.1:8554/live/smoke-test-20260102030405");
  EXPECT_TRUE(std::regex_match(smoke_test_url(std::nullopt, std::chrono::system_clock::now()),
                               std::regex(R"(rtsp://127\.0\.0\.1:8554/live/smoke-test-\d{14})")));
}

TEST(SmokeTestResultTest, SessionFromStatesThenStatisticsElseNull) {
  const struct {
    const char* name;
    std::vector<records::RtspSenderState> states;
    std::vector<records::RtspRuntimeStats> stats;
    std::optional<std::uint64_t> session;
  } cases[] = {
      {"largest state session",
       {state_of(2, "a"), state_of(5, "b"), state_of(3, "c")},
       {stats_of(9, "x")},
       5},
      {"states without one: statistics",
       {state_of(0, "a")},
       {stats_of(4, "x"), stats_of(0, "y")},
       4},
      {"neither", {state_of(0, "a")}, {stats_of(0, "x")}, std::nullopt},
      {"nothing recorded", {}, {}, std::nullopt},
  };

  for (const auto& c : cases) {
    app::StreamingState state;
    **state.recent_sender_states.lock() = c.states;
    **state.recent_runtime_stats.lock() = c.stats;
    **state.recent_logs.lock() = {"one", "one"};
    auto result = collect_rtsp_smoke_test_result(state, "rtsp://u");
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->session_id, c.session) << c.name;
    EXPECT_EQ(result->rtsp_url, "rtsp://u");
    // Logs stay as stored; the records are compacted.
    EXPECT_EQ(result->logs, (std::vector<std::string>{"one", "one"}));
  }
  app::StreamingState repeated;
  **repeated.recent_sender_states.lock() = {state_of(1, "a"), state_of(1, "a")};
  EXPECT_EQ(collect_rtsp_smoke_test_result(repeated, "u")->states.size(), 1u);
}

TEST(SmokeTestResultTest, PoisonedHistoryFailsTheCollection) {
  app::StreamingState state;
  try {
    auto guard = state.recent_runtime_stats.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto result = collect_rtsp_smoke_test_result(state, "u");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
}

// Runs a task of the road on a real runtime with a blocking pool.
class RoadTaskTest : public ::testing::Test {
protected:
  RoadTaskTest() {
    test_host_.host.io = &io_;
    test_host_.host.blocking = &pool_;
  }

  ~RoadTaskTest() override { pool_.join(); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
    io_.run();
    io_.restart();
    return future.get();
  }

  std::vector<json::Value> named(const std::string& name) { return test_host_.events->named(name); }

  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{1};
  velmora::testing::TestRtspHost test_host_;
  app::StreamingState& state_ = test_host_.state;
  const RtspHost& host_ = test_host_.host;
};

TEST_F(RoadTaskTest, StopWithNothingRecordedUsesTheGenericWording) {
  state_.session_counter = 3;
  ASSERT_TRUE(run(stop_rtsp_sender(host_)));
  const auto states = named("rtsp-sender-state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], json::Value::parse(
                           R"({"session_id":3,"state":"stopped","backend":"windows_ffmpeg_rtsp",)"
                           R"("detail":"Windows RTSP sender 已停止并清理会话资源",)"
                           R"("last_error":null,"recoverable":false})"));
  const auto stats = named("rtsp-runtime-stats");
  ASSERT_EQ(stats.size(), 1u);
  records::RtspRuntimeStats fresh = stats_of(3, "stopped");
  fresh.backend = "windows_ffmpeg_rtsp";
  EXPECT_EQ(stats[0], json::to_value(fresh));
}

TEST_F(RoadTaskTest, StopKeepsTheNewestStatisticsAndForgetsTheBackend) {
  **state_.last_sender_backend.lock() = "windows_gstreamer_rtsp_experimental";
  state_.session_counter = 7;
  records::RtspRuntimeStats newest = stats_of(6, "streaming");
  newest.audio_enabled = true;
  newest.width = 1280;
  newest.video_bitrate_kbps = 6000;
  newest.last_error = "old";
  **state_.recent_runtime_stats.lock() = {stats_of(5, "starting"), newest};
  ASSERT_TRUE(run(stop_rtsp_sender(host_)));
  const auto states = named("rtsp-sender-state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["backend"], "windows_gstreamer_rtsp_experimental");
  EXPECT_EQ(states[0]["detail"], "Windows GStreamer RTSP sender 已停止并清理会话资源");
  records::RtspRuntimeStats expected = newest;
  expected.session_id = 7;
  expected.phase = "stopped";
  expected.backend = "windows_gstreamer_rtsp_experimental";
  expected.last_error.reset();
  EXPECT_EQ(named("rtsp-runtime-stats").at(0), json::to_value(expected));
  EXPECT_FALSE(**state_.last_sender_backend.lock());
}

TEST_F(RoadTaskTest, PoisonedBackendFailsTheStopBeforeAnyReport) {
  try {
    auto guard = state_.last_sender_backend.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto stopped = run(stop_rtsp_sender(host_));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(test_host_.events->all().empty());
}

TEST_F(RoadTaskTest, RuntimeBreakerGoesStraightToFfmpeg) {
  state_.gstreamer_runtime_breaker = true;
  auto started = run(start_rtsp_sender(host_, "rtsp://127.0.0.1:8554/live/b", {}));
  ASSERT_FALSE(started);
  // The ffmpeg sender ran alone: it stops at the media server configuration this host lacks.
  EXPECT_TRUE(started.error().starts_with("ZLMediaKit config not found")) << started.error();
  const std::string line =
      "[RTSP] 已触发 Windows GStreamer RTSP 运行时熔断，本次启动强制回退到 ffmpeg RTSP sender";
  const auto lines = named("ffmpeg-log");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), json::Value(line));
  EXPECT_EQ((**state_.recent_logs.lock()).front(), line);
  const auto states = named("rtsp-sender-state");
  ASSERT_FALSE(states.empty());
  for (const auto& state : states) {
    EXPECT_EQ(state["backend"], "windows_ffmpeg_rtsp");
  }
  // Only one sender took a session.
  EXPECT_EQ(state_.session_counter.load(), 1u);
}

}  // namespace
}  // namespace velmora::rtsp
