#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_stream/log_lines.h"
#include "receiver/gstreamer_pipeline/fake_clock.h"
#include "receiver/gstreamer_pipeline/media_input.h"

namespace velmora::receiver {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kStartUs = 100'000'000;  // the clock at 100 s
constexpr const char* kRequest = "REQUEST_KEYFRAME|reason=av_sync_or_catchup";
constexpr const char* kResumed = "[Pontiro Receiver] 收到关键帧，视频恢复入队";
constexpr const char* kCatchUp = "[Pontiro Receiver] 视频超前 ";

class RecordingActions final : public CatchUpActions {
public:
  void discard_pending_video() override { ++discards; }

  std::optional<std::expected<void, std::string>>
  send_control_text(const std::string& text) override {
    sent.push_back(text);
    return answer;
  }

  int discards = 0;
  std::vector<std::string> sent;
  std::optional<std::expected<void, std::string>> answer = std::expected<void, std::string>{};
};

// One pipeline's video entrance with a fake clock.
class VideoEntrance : public ::testing::Test {
public:
  std::optional<std::uint64_t> push(std::uint64_t pts_us, bool key = false) {
    return admit_video_frame(state, anchor, audio, clock, actions, key, pts_us);
  }

  void anchor_at(std::uint64_t local_us, std::uint64_t sender_pts_us) {
    anchor.anchor = AvAnchor{local_us, sender_pts_us};
  }

  velmora::testing::LogLines lines;
  receiver::testing::FakeClock clock{kStartUs};
  VideoSyncState state;
  AvAnchorCell anchor;
  AudioInputCell audio;
  RecordingActions actions;
};

TEST_F(VideoEntrance, TheFirstFrameTakesTheAnchorAndLands350MsAhead) {
  const auto pts_ns = push(7'000'000);
  ASSERT_TRUE(pts_ns);
  EXPECT_EQ(*pts_ns, (kStartUs + 350'000) * 1000);
  ASSERT_TRUE(anchor.anchor);
  EXPECT_EQ(anchor.anchor->local_us, kStartUs);
  EXPECT_EQ(anchor.anchor->sender_pts_us, 7'000'000u);

  // Later frames keep the anchor; an earlier time stamp maps to the anchor itself.
  clock.advance_us(40'000);
  EXPECT_EQ(push(7'033'000), (kStartUs + 33'000 + 350'000) * 1000);
  EXPECT_EQ(push(6'000'000), (kStartUs + 350'000) * 1000);
  EXPECT_EQ(anchor.anchor->local_us, kStartUs);
}

TEST_F(VideoEntrance, OnlyALeadAbove550MsCatchesUp) {
  struct Case {
    std::string name;
    std::uint64_t ahead_us;  // anchored time minus the clock
    bool late;               // the anchored time lies behind the clock
    bool catches_up;
  };

  const std::vector<Case> cases = {
      {"lead_950ms", 600'000, false, true},          {"lead_500ms", 150'000, false, false},
      {"lead_exactly_550ms", 200'000, false, false}, {"lead_550ms_and_1us", 200'001, false, true},
      {"late_frame", 900'000, true, false},
  };
  for (const Case& c : cases) {
    state = {};
    anchor_at(kStartUs, 0);
    audio.queue.reset();
    actions.discards = 0;
    actions.sent.clear();
    clock.set_us(c.late ? kStartUs + c.ahead_us : kStartUs);
    const std::uint64_t pts_us = c.late ? 0 : c.ahead_us;
    const auto pts_ns = push(pts_us);
    EXPECT_EQ(!pts_ns, c.catches_up) << c.name;
    EXPECT_EQ(state.awaiting_keyframe, c.catches_up) << c.name;
    EXPECT_EQ(actions.discards, c.catches_up ? 1 : 0) << c.name;
    EXPECT_EQ(anchor.anchor.has_value(), !c.catches_up) << c.name;
    if (pts_ns) {
      EXPECT_EQ(*pts_ns, (kStartUs + pts_us + 350'000) * 1000) << c.name;
    }
  }
  EXPECT_EQ(
      lines.count("[Pontiro Receiver] 视频超前 950ms 超过上限，清空呈现队列并跳到下一个关键帧"),
      1u);
  EXPECT_EQ(lines.count(kCatchUp), 2u);
}

TEST_F(VideoEntrance, CatchUpEmptiesTheAudioFramesButKeepsTheirCounters) {
  const auto now = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < 5; ++i) {
    queue_audio_frame(audio, Bytes{1, 2, 3}, i * 21'000, now + i * 21ms);
  }
  anchor_at(kStartUs, 0);
  EXPECT_FALSE(push(900'000));
  EXPECT_TRUE(audio.queue.frames.empty());
  EXPECT_EQ(audio.queue.frames_received, 5u);
  EXPECT_EQ(audio.queue.frames_dropped, 0u);
  EXPECT_EQ(audio.queue.max_arrival_gap_us, 21'000u);
}

TEST_F(VideoEntrance, TwoCatchUpsWithin5SecondsAskOnceAndNonKeyFramesWaitSilently) {
  anchor_at(kStartUs, 0);
  EXPECT_FALSE(push(900'000));
  EXPECT_EQ(actions.sent, std::vector<std::string>{kRequest});
  EXPECT_EQ(lines.count("[Pontiro Receiver] 已向手机请求关键帧（av_sync_or_catchup）"), 1u);

  // Waiting: non-key frames go without a line, the anchor stays absent.
  clock.advance_us(100'000);
  EXPECT_FALSE(push(1'000'000));
  EXPECT_FALSE(push(1'033'000));
  EXPECT_FALSE(anchor.anchor);
  EXPECT_EQ(lines.count(kCatchUp), 1u);

  // A key frame resumes with a fresh anchor.
  const std::uint64_t resumed_at = clock.now_us();
  EXPECT_EQ(push(1'066'000, true), (resumed_at + 350'000) * 1000);
  EXPECT_EQ(lines.count(kResumed), 1u);
  EXPECT_FALSE(state.awaiting_keyframe);

  // A second catch-up 2 s after the first asks nothing; the wait begins again.
  clock.advance_us(1'900'000);
  EXPECT_FALSE(push(1'066'000 + 1'900'000 + 700'000));
  EXPECT_TRUE(state.awaiting_keyframe);
  EXPECT_EQ(actions.sent.size(), 1u);
  EXPECT_EQ(lines.count(kCatchUp), 2u);

  // 5 s after the first request it asks again.
  EXPECT_TRUE(push(5'000'000, true));
  clock.set_us(kStartUs + 5'000'000);
  anchor_at(kStartUs, 0);
  EXPECT_FALSE(push(5'700'000));
  EXPECT_EQ(actions.sent.size(), 2u);
}

TEST_F(VideoEntrance, CatchUpOnAKeyFramePushesItWithAFreshAnchorAndAsksNothing) {
  anchor_at(kStartUs - 10'000'000, 0);
  const std::uint64_t pts_us = 11'000'000;  // 1 s ahead
  EXPECT_EQ(push(pts_us, true), (kStartUs + 350'000) * 1000);
  ASSERT_TRUE(anchor.anchor);
  EXPECT_EQ(anchor.anchor->local_us, kStartUs);
  EXPECT_EQ(anchor.anchor->sender_pts_us, pts_us);
  EXPECT_TRUE(actions.sent.empty());
  EXPECT_EQ(actions.discards, 1);
  EXPECT_FALSE(state.awaiting_keyframe);
  EXPECT_EQ(lines.count(kCatchUp), 1u);
  EXPECT_EQ(lines.count(kResumed), 1u);
}

TEST_F(VideoEntrance, AFlaggedAccessUnitOpeningWithAudResumes) {
  const Bytes aud_sps_pps_idr = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42,
                                 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88};
  anchor_at(kStartUs, 0);
  EXPECT_FALSE(push(900'000, is_key_frame(aud_sps_pps_idr, false)));
  ASSERT_TRUE(state.awaiting_keyframe);
  // The scan alone sees an AUD and keeps waiting: the picture would freeze.
  EXPECT_FALSE(push(933'000, is_key_frame(aud_sps_pps_idr, false)));
  EXPECT_TRUE(state.awaiting_keyframe);
  EXPECT_EQ(push(966'000, is_key_frame(aud_sps_pps_idr, true)), (kStartUs + 350'000) * 1000);
  EXPECT_FALSE(state.awaiting_keyframe);
}

TEST_F(VideoEntrance, AKeyFrameRequestWithoutALinkOrThatFailsStillWaitsAndIsSpaced) {
  struct Case {
    std::string name;
    std::optional<std::expected<void, std::string>> answer;
    std::size_t debug_lines;
  };

  const std::vector<Case> cases = {
      {"no_link", std::nullopt, 0},
      {"send_failed", std::unexpected(std::string("control channel closed")), 1},
  };
  for (const Case& c : cases) {
    state = {};
    actions.sent.clear();
    actions.answer = c.answer;
    clock.set_us(kStartUs);
    anchor_at(kStartUs, 0);
    EXPECT_FALSE(push(900'000)) << c.name;
    EXPECT_TRUE(state.awaiting_keyframe) << c.name;
    EXPECT_EQ(state.last_keyframe_request_us, kStartUs) << c.name;
    EXPECT_EQ(actions.sent.size(), 1u) << c.name;
    // Within 5 s of the attempt nothing more is tried.
    EXPECT_TRUE(push(1'000'000, true)) << c.name;
    clock.advance_us(4'999'999);
    anchor_at(clock.now_us(), 0);
    EXPECT_FALSE(push(900'000)) << c.name;
    EXPECT_EQ(actions.sent.size(), 1u) << c.name;
  }
  EXPECT_EQ(lines.count("[Pontiro Receiver] 请求关键帧失败: control channel closed"), 1u);
  EXPECT_EQ(lines.count("[Pontiro Receiver] 已向手机请求关键帧"), 0u);
}

TEST_F(VideoEntrance, ATimeBeyond64BitNanosecondsIsDroppedWithoutWaiting) {
  constexpr std::uint64_t kLastUs = UINT64_MAX / 1000 - 200'000;
  clock.set_us(kLastUs);
  anchor_at(kLastUs, 0);
  EXPECT_FALSE(push(0));
  EXPECT_FALSE(state.awaiting_keyframe);
  // A huge sender time stamp is a lead like any other.
  clock.set_us(kStartUs);
  anchor_at(kStartUs, 0);
  EXPECT_FALSE(push(18'446'744'073'709'551ull));
  EXPECT_TRUE(state.awaiting_keyframe);
}

TEST(AudioInputQueue, IsBoundedBy256FramesAnd850Ms) {
  struct Case {
    std::string name;
    std::uint64_t frames;
    std::uint64_t step_us;
    std::size_t left;
  };

  const std::vector<Case> cases = {
      {"count_bound", 300, 1'000, 256},
      {"span_bound_10ms", 300, 10'000, 86},  // 85 steps are 850 ms exactly
      {"span_bound_aac_48k", 300, 21'333, 40},
      {"below_both", 100, 5'000, 100},
  };
  for (const Case& c : cases) {
    AudioInputCell audio;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    for (std::uint64_t i = 0; i < c.frames; ++i) {
      queue_audio_frame(audio, Bytes{static_cast<std::uint8_t>(i)}, 5'000'000 + i * c.step_us,
                        start + std::chrono::microseconds(i * 20'000));
    }
    const AudioInputQueue& q = audio.queue;
    EXPECT_EQ(q.frames.size(), c.left) << c.name;
    EXPECT_EQ(q.frames_received, c.frames) << c.name;
    EXPECT_EQ(q.frames_dropped, c.frames - c.left) << c.name;
    EXPECT_EQ(q.frames.back().pts_us, 5'000'000 + (c.frames - 1) * c.step_us) << c.name;
    EXPECT_LE(q.span_us(), 850'000u) << c.name;
    EXPECT_EQ(q.max_arrival_gap_us, 20'000u) << c.name;
  }
}

TEST(AudioInputQueue, AFrameOlderThanTheQueueDoesNotCountAsSpan) {
  AudioInputCell audio;
  const auto now = std::chrono::steady_clock::now();
  queue_audio_frame(audio, Bytes{1}, 2'000'000, now);
  queue_audio_frame(audio, Bytes{2}, 1'000, now);
  EXPECT_EQ(audio.queue.frames.size(), 2u);
  EXPECT_EQ(audio.queue.span_us(), 0u);
}

}  // namespace
}  // namespace velmora::receiver
