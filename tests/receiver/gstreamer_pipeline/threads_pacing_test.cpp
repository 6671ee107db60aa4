#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "receiver/gstreamer_pipeline/pacing.h"

namespace velmora::receiver {
namespace {

constexpr std::uint64_t kNowUs = 50'000'000;

TEST(PresentTick, SleepsUntil6MsBeforeTheFrontFrameWithin1To5Ms) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> front_due_us;  // absent: empty queue
    std::uint64_t sleep_us;
  };

  const std::vector<Case> cases = {
      {"empty", std::nullopt, 5'000},           {"due_in_100ms", kNowUs + 100'000, 5'000},
      {"due_in_7ms", kNowUs + 7'000, 1'000},    {"already_late", kNowUs - 30'000, 1'000},
      {"due_in_9500us", kNowUs + 9'500, 3'500}, {"due_at_zero", 0, 1'000},
  };
  for (const Case& c : cases) {
    std::optional<std::uint64_t> front_ns;
    if (c.front_due_us) {
      front_ns = *c.front_due_us * 1000;
    }
    EXPECT_EQ(present_tick_sleep_us(front_ns, kNowUs), c.sleep_us) << c.name;
  }
}

struct Frame {
  std::uint64_t pts_ns;
  int id;
};

TEST(PresentTick, PresentsOnlyTheNewestDueFrameAndCountsTheRestSkipped) {
  struct Case {
    std::string name;
    std::vector<std::uint64_t> due_in_us;  // relative to now; negative is late
    std::optional<int> kept;
    std::uint64_t skipped;
    std::size_t left;
  };

  const std::vector<Case> cases = {
      {"none_queued", {}, std::nullopt, 0, 0},
      {"three_due_at_once", {0, 2'000, 6'000, 40'000}, 2, 2, 1},
      {"one_late", {0}, 0, 0, 0},
      {"due_in_6001us_waits", {6'001}, std::nullopt, 0, 1},
  };
  for (const Case& c : cases) {
    std::deque<Frame> queue;
    int id = 0;
    for (std::uint64_t due : c.due_in_us) {
      queue.push_back({(kNowUs + due) * 1000, id++});
    }
    const auto due = pop_due_frames(queue, kNowUs * 1000);
    ASSERT_EQ(due.newest.has_value(), c.kept.has_value()) << c.name;
    if (c.kept) {
      EXPECT_EQ(due.newest->id, *c.kept) << c.name;
    }
    EXPECT_EQ(due.skipped, c.skipped) << c.name;
    EXPECT_EQ(queue.size(), c.left) << c.name;
  }
}

TEST(AudioFeed, ReleasesAFrameOnceTheClockReachesItsAnchoredTimePlus290Ms) {
  const AvAnchor anchor{kNowUs, 1'000'000};
  AudioInputQueue queue;
  const auto arrival = std::chrono::steady_clock::now();
  for (std::uint64_t pts : {500'000ull, 1'000'000ull, 1'021'000ull, 1'042'000ull}) {
    queue.append({{1}, pts}, arrival);
  }
  // Without an anchor nothing leaves, however late.
  EXPECT_TRUE(queue.take_due(std::nullopt, kNowUs + 10'000'000).empty());

  struct Step {
    std::uint64_t at_us;
    std::vector<std::uint64_t> released;
  };

  const std::vector<Step> steps = {
      {kNowUs + 289'999, {}},
      // A frame older than the anchor is due with the anchor's own frame.
      {kNowUs + 290'000, {500'000, 1'000'000}},
      {kNowUs + 310'999, {}},
      {kNowUs + 400'000, {1'021'000, 1'042'000}},
  };
  for (const Step& step : steps) {
    std::vector<std::uint64_t> released;
    for (const QueuedAudioFrame& f : queue.take_due(anchor, step.at_us)) {
      released.push_back(f.pts_us);
    }
    EXPECT_EQ(released, step.released) << step.at_us;
  }
  EXPECT_TRUE(queue.frames.empty());
}

TEST(AudioFeed, ReportsEvery5SecondsOnlyWhenFramesArrived) {
  AudioFeedReporter reporter(kNowUs);
  AudioInputQueue queue;
  const auto arrival = std::chrono::steady_clock::now();
  queue.append({{1}, 1'000'000}, arrival);
  queue.append({{2}, 1'120'000}, arrival + std::chrono::milliseconds(64));

  reporter.note_wake(kNowUs + 5'000);
  reporter.note_wake(kNowUs + 37'000);  // a 32 ms stall of the feed
  reporter.note_wake(kNowUs + 4'999'999);
  EXPECT_FALSE(reporter.report_if_due(kNowUs + 4'999'999, queue));
  EXPECT_EQ(reporter.report_if_due(kNowUs + 5'000'000, queue),
            "[Pontiro Receiver] audio feed: received=2 dropped=0 pending=2 span=120ms "
            "max_arrival_gap=64ms max_tick_gap=4962ms");
  EXPECT_EQ(queue.max_arrival_gap_us, 0u);

  // Nothing new arrived: no line, though the timer and the gaps start again.
  reporter.note_wake(kNowUs + 10'000'000);
  EXPECT_FALSE(reporter.report_if_due(kNowUs + 10'000'000, queue));
  queue.append({{3}, 1'140'000}, arrival + std::chrono::milliseconds(70));
  reporter.note_wake(kNowUs + 11'000'000);
  reporter.note_wake(kNowUs + 10'500'000);  // the clock went back: a gap of 0
  reporter.note_wake(kNowUs + 11'200'000);
  EXPECT_FALSE(reporter.report_if_due(kNowUs + 14'999'999, queue));
  EXPECT_EQ(reporter.report_if_due(kNowUs + 15'000'000, queue),
            "[Pontiro Receiver] audio feed: received=3 dropped=0 pending=3 span=140ms "
            "max_arrival_gap=6ms max_tick_gap=1000ms");
}

TEST(AudioReleaseLog, HoldsAtMost128AndMatchesTheOldestEqualTimeStamp) {
  AudioReleaseLog log;
  for (std::uint64_t i = 0; i < 200; ++i) {
    log.record(i * 1000, kNowUs + i);
    EXPECT_LE(log.size(), 128u);
  }
  EXPECT_EQ(log.size(), 128u);
  // The first 72 were trimmed.
  EXPECT_FALSE(log.match(71'000, kNowUs + 500));
  EXPECT_EQ(log.match(72'000, kNowUs + 72 + 9'000), 9'000u);
  EXPECT_EQ(log.size(), 127u);
  EXPECT_FALSE(log.match(72'000, kNowUs + 1'000));

  // Equal time stamps: the oldest goes first; a release after now counts 0.
  log.record(5, kNowUs + 10);
  log.record(5, kNowUs + 20);
  EXPECT_EQ(log.match(5, kNowUs + 30), 20u);
  EXPECT_EQ(log.match(5, kNowUs), 0u);
}

TEST(AudioDelayStats, ReportsTheAverageEvery50thSampleAndStartsAgain) {
  AudioDelayStats stats;
  for (int i = 0; i < 49; ++i) {
    EXPECT_FALSE(stats.add(i < 25 ? 40'000 : 60'000));
  }
  EXPECT_EQ(stats.add(60'000), 50u);  // (25 x 40 + 25 x 60) / 50 ms
  EXPECT_EQ(stats.count, 0u);
  EXPECT_EQ(stats.sum_us, 0u);
  EXPECT_FALSE(stats.add(1'000));
}

TEST(AudioStallWatch, RestartsOnlyWhenAudioWentInAndNothingCameOut) {
  struct Case {
    std::uint64_t pushed;
    std::uint64_t reached;
    bool stalled;
  };

  const std::vector<Case> cases = {
      {30, 2, true}, {29, 0, false}, {100, 3, false}, {0, 0, false}, {1000, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_pipeline_stalled(c.pushed, c.reached), c.stalled)
        << c.pushed << "/" << c.reached;
  }
}

}  // namespace
}  // namespace velmora::receiver
