#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/frame_tick.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// A manual clock: sleeping jumps to the deadline (plus any stall the test injects), and the
// test decides when the running flag drops.
struct FakeTicker {
  TickClock::time_point start{};
  TickClock::time_point now = start;
  std::vector<Ms> emitted_at;
  std::vector<Ms> stall_after_tick;  // extra lateness of the wake-up after tick N
  std::size_t stop_after = 0;        // clear the flag after this many ticks
  RunningFlag flag = std::make_shared<std::atomic<bool>>(true);

  Ms elapsed() const { return std::chrono::duration_cast<Ms>(now - start); }

  FrameTickDeps deps() {
    return {
        .now = [this] { return now; },
        .sleep_until = [this](TickClock::time_point deadline) -> boost::asio::awaitable<void> {
          if (deadline > now) {
            now = deadline;
          }
          if (emitted_at.size() < stall_after_tick.size()) {
            now += stall_after_tick[emitted_at.size()];
          }
          co_return;
        },
        .emit_tick =
            [this] {
              emitted_at.push_back(elapsed());
              if (emitted_at.size() == stop_after) {
                flag->store(false);
              }
            },
    };
  }

  void run(Ms period) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, run_frame_tick_task(flag, period, deps()), boost::asio::detached);
    io.run();
  }
};

TEST(FramePeriod, FollowsTheRateWithAFloorOfOneMillisecond) {
  struct Case {
    std::uint32_t fps;
    long ms;
  };

  for (auto c : {Case{30, 33}, Case{60, 16}, Case{0, 1000}, Case{1, 1000}, Case{1000, 1},
                 Case{1001, 1}, Case{4'000'000'000u, 1}}) {
    EXPECT_EQ(frame_tick_period(c.fps).count(), c.ms) << c.fps;
  }
}

TEST(FrameTick, FirstTickAtOnceThenOnThePeriodGrid) {
  FakeTicker t;
  t.stop_after = 4;
  t.run(33ms);
  EXPECT_EQ(t.emitted_at, (std::vector<Ms>{0ms, 33ms, 66ms, 99ms}));
}

TEST(FrameTick, AStallGivesOneLateTickAndSkipsTheMissedOnes) {
  FakeTicker t;
  t.stop_after = 4;
  // The wake-up due at 20 ms comes 75 ms late.
  t.stall_after_tick = {0ms, 0ms, 75ms};
  t.run(10ms);
  // Ticks at 0 and 10; the next wake-up is due at 20 but comes at 95: one tick there, then the
  // grid resumes at 100, with no burst for 30..90.
  EXPECT_EQ(t.emitted_at, (std::vector<Ms>{0ms, 10ms, 95ms, 100ms}));
}

TEST(FrameTick, NothingIsEmittedAfterTheFlagIsCleared) {
  FakeTicker t;
  t.stop_after = 2;
  t.run(100ms);
  EXPECT_EQ(t.emitted_at, (std::vector<Ms>{0ms, 100ms}));
  // The task ended at the tick after the clear, one period later, without emitting.
  EXPECT_EQ(t.elapsed(), 200ms);
}

TEST(FrameTick, RestartClearsTheOldTaskAndPrintsTheRate) {
  FrameTickState state;
  std::vector<boost::asio::awaitable<void>> spawned;
  auto spawn = [&](boost::asio::awaitable<void> task) {
    spawned.push_back(std::move(task));
  };
  RunningFlag initial = *state.running.lock_or_abort();
  ::testing::internal::CaptureStdout();
  start_frame_tick(state, 30, spawn, {});
  RunningFlag first = *state.running.lock_or_abort();
  start_frame_tick(state, 0, spawn, {});
  RunningFlag second = *state.running.lock_or_abort();
  stop_frame_tick(state);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[Backend] Started frame tick at 30 FPS (33ms)\n"
                 "[Backend] Started frame tick at 0 FPS (1000ms)\n"
                 "[Backend] Stopped frame tick\n");
  EXPECT_EQ(spawned.size(), 2u);
  EXPECT_FALSE(initial->load());
  EXPECT_FALSE(first->load());
  EXPECT_FALSE(second->load());
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace velmora::app
