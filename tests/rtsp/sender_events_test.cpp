#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/rtsp_host.h"
#include "rtsp/sender_events.h"

namespace velmora::rtsp {
namespace {

using records::RtspRuntimeStats;
using records::RtspSenderState;
using records::RtspStartupStage;

template <class T>
void poison(app::PoisonMutex<T>& slot) {
  try {
    auto guard = slot.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(slot.is_poisoned());
}

TEST(RtspHistoryTest, KeepsTheNewest256InArrivalOrder) {
  velmora::testing::TestRtspHost t;
  for (int i = 1; i <= 257; ++i) {
    push_rtsp_log_line(t.state, "line " + std::to_string(i));
  }
  auto logs = **t.state.recent_logs.lock();
  ASSERT_EQ(logs.size(), 256u);
  EXPECT_EQ(logs.front(), "line 2");
  EXPECT_EQ(logs.back(), "line 257");
  EXPECT_TRUE(t.events->all().empty());  // a pushed line is no event
}

TEST(RtspHistoryTest, RecordsAreKeptAndEmittedWithTheirJsonForm) {
  velmora::testing::TestRtspHost t;
  emit_rtsp_sender_state(t.host,
                         RtspSenderState{0, "starting", "gstreamer", "d", std::nullopt, true});
  RtspRuntimeStats stats;
  stats.session_id = 4;
  stats.phase = "streaming";
  stats.backend = "ffmpeg";
  stats.video_fps = 30.0;
  emit_rtsp_runtime_stats(t.host, stats);
  emit_rtsp_startup_stage(
      t.host, RtspStartupStage{4, "publish", "ok", "ffmpeg", "s", std::nullopt, std::nullopt});
  emit_ffmpeg_log(t.host, "");

  auto events = t.events->all();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].first, "rtsp-sender-state");
  EXPECT_EQ(events[0].second["session_id"], 0);  // no session: recorded and sent like any other
  EXPECT_EQ(events[0].second["detail"], "d");
  EXPECT_TRUE(events[0].second["last_error"].is_null());
  EXPECT_EQ(events[1].first, "rtsp-runtime-stats");
  EXPECT_EQ(events[1].second["video_fps"], 30.0);
  EXPECT_TRUE(events[1].second["width"].is_null());
  EXPECT_EQ(events[2].first, "rtsp-startup-stage");
  EXPECT_EQ(events[3].first, "ffmpeg-log");
  EXPECT_EQ(events[3].second, "");  // an empty line is still logged, kept and sent

  EXPECT_EQ((**t.state.recent_sender_states.lock()).size(), 1u);
  EXPECT_EQ((**t.state.recent_runtime_stats.lock()).at(0).video_fps, 30.0);
  EXPECT_EQ((**t.state.recent_startup_stages.lock()).at(0).stage, "publish");
  EXPECT_EQ(**t.state.recent_logs.lock(), std::vector<std::string>{""});
}

TEST(RtspHistoryTest, PoisonedHistoryDropsTheEntryButStillEmits) {
  velmora::testing::TestRtspHost t;
  poison(t.state.recent_sender_states);
  poison(t.state.recent_logs);
  emit_rtsp_sender_state(t.host, RtspSenderState{1, "failed", "ffmpeg", {}, "boom", false});
  emit_ffmpeg_log(t.host, "still sent");
  auto events = t.events->all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second["last_error"], "boom");
  EXPECT_EQ(events[1].second, "still sent");
  // The other histories are untouched by the poisoning.
  emit_rtsp_startup_stage(t.host, RtspStartupStage{1, "a", "ok", "ffmpeg", "s", {}, {}});
  EXPECT_EQ((**t.state.recent_startup_stages.lock()).size(), 1u);
}

TEST(RtspHistoryTest, ClearEmptiesInOrderAndStopsAtAPoisonedList) {
  velmora::testing::TestRtspHost t;
  EXPECT_TRUE(clear_rtsp_history(t.state).has_value());  // empty histories

  push_rtsp_log_line(t.state, "a");
  emit_rtsp_sender_state(t.host, RtspSenderState{1, "s", "b", {}, {}, false});
  emit_rtsp_runtime_stats(t.host, RtspRuntimeStats{});
  emit_rtsp_startup_stage(t.host, RtspStartupStage{});
  poison(t.state.recent_runtime_stats);
  auto cleared = clear_rtsp_history(t.state);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE((**t.state.recent_logs.lock()).empty());
  EXPECT_TRUE((**t.state.recent_sender_states.lock()).empty());
  EXPECT_EQ((**t.state.recent_startup_stages.lock()).size(), 1u);  // after the poisoned one
}

TEST(RtspSessionIdTest, ConcurrentStartsGetDistinctConsecutiveIds) {
  app::StreamingState state;
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  std::vector<std::vector<std::uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < kEach; ++j) {
        got[i].push_back(next_rtsp_session_id(state));
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  std::set<std::uint64_t> all;
  for (auto& ids : got) {
    all.insert(ids.begin(), ids.end());
  }
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), static_cast<std::uint64_t>(kThreads * kEach));
  EXPECT_EQ(state.session_counter.load(), static_cast<std::uint64_t>(kThreads * kEach));
}

}  // namespace
}  // namespace velmora::rtsp
