// The channel handles against a running runtime: what reaches a queue, what is dropped, and
// what releasing and stopping a handle ends.
#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "direct_stream/aac_config.h"
#include "direct_stream/abr_controller.h"
#include "direct_stream/channel_handles.h"
#include "direct_stream/session_records.h"

namespace velmora::direct_stream {
namespace {

using namespace std::chrono_literals;

class ChannelHandlesTest : public ::testing::Test {
protected:
  ChannelHandlesTest() : work_(io_.get_executor()), worker_([this] { io_.run(); }) {
    awaiting_keyframe.store(false);
  }

  ~ChannelHandlesTest() override {
    work_.reset();
    io_.stop();
    worker_.join();
  }

  ChannelContext context() { return ChannelContext{.io = &io_, .emit = {}}; }

  // The next item of `receiver`, or nothing when the queue closed; waits at most 5 s.
  template <class T>
  std::optional<T> next(QueueReceiver<T>& receiver) {
    auto item = boost::asio::co_spawn(io_, receiver.receive(), boost::asio::use_future);
    if (item.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "no item and no close within 5 s";
      return std::nullopt;
    }
    return item.get();
  }

  static bool finishes(const LoopTask& task) {
    for (int i = 0; i < 500 && !task.is_finished(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return task.is_finished();
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread worker_;
};

std::vector<std::uint8_t> bytes(std::uint8_t tag) {
  return {0, 0, 0, 1, tag};
}

TEST_F(ChannelHandlesTest, VideoFramesReachTheQueueOnlyWhileRunningAndAfterAKeyframe) {
  VideoChannelHandle handle = new_video_channel_handle("10.77.0.2", 5000);
  push_video_frame(handle, bytes(1), 1, true);  // before any start: dropped
  VideoFrameReceiver frames = open_video_queue(handle, io_);

  struct Push {
    std::uint8_t tag;
    bool keyframe;
    bool awaiting_before;
    bool queued;
  };

  // While a keyframe is awaited, deltas go; the keyframe itself is queued and clears the wait.
  const Push pushes[] = {
      {2, false, false, true}, {3, false, true, false}, {4, false, true, false},
      {5, true, true, true},   {6, false, false, true},
  };
  for (const Push& push : pushes) {
    if (push.awaiting_before) {
      awaiting_keyframe.store(true);
    }
    push_video_frame(handle, bytes(push.tag), push.tag * 1000ULL, push.keyframe);
    auto frame = frames.try_receive();
    ASSERT_EQ(frame.has_value(), push.queued) << "frame " << int(push.tag);
    if (frame) {
      EXPECT_EQ(frame->data, bytes(push.tag));
      EXPECT_EQ(frame->pts_us, push.tag * 1000ULL);
      EXPECT_EQ(frame->keyframe, push.keyframe);
    }
  }
  EXPECT_FALSE(awaiting_keyframe.load());

  stop_channel_loop(ChannelLoopEntry{"video", handle.running});
  push_video_frame(handle, bytes(7), 7, true);
  EXPECT_FALSE(frames.try_receive().has_value());
}

TEST_F(ChannelHandlesTest, ASecondVideoStartOnARunningHandleStartsNothing) {
  VideoChannelHandle handle = new_video_channel_handle("10.77.0.2", 5000);
  VideoFrameReceiver frames = open_video_queue(handle, io_);
  start_video_channel(handle, new_abr_shared_state(1280, 720, 30, 2500),
                      new_session_stats("s", false), context());
  EXPECT_FALSE(handle.loop.has_value());
  push_video_frame(handle, bytes(1), 1, true);
  auto frame = next(frames);  // still the first queue, not replaced
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data, bytes(1));
}

TEST_F(ChannelHandlesTest, AVideoLoopEndsWhenItsFlagClearsAndCanBeStartedAgain) {
  // The loop really connects: to a closed port on loopback, refused at once.
  VideoChannelHandle handle = new_video_channel_handle("127.0.0.1", 9);
  start_video_channel(handle, std::nullopt, new_session_stats("s", false), context());
  ASSERT_TRUE(handle.loop.has_value());
  const LoopTask first = *handle.loop;
  EXPECT_FALSE(first.is_finished());

  stop_channel_loop(ChannelLoopEntry{"video", handle.running});
  EXPECT_TRUE(finishes(first));

  start_video_channel(handle, std::nullopt, new_session_stats("s", false), context());
  EXPECT_TRUE(is_running(handle.running));
  EXPECT_FALSE(handle.loop->is_finished());
  stop_channel_loop(ChannelLoopEntry{"video", handle.running});
  EXPECT_TRUE(finishes(*handle.loop));
}

TEST_F(ChannelHandlesTest, VideoFramesPushedWhileTheLoopConnectsAreDiscarded) {
  VideoChannelHandle handle = new_video_channel_handle("h", 1);
  VideoFrameReceiver frames = open_video_queue(handle, io_);

  struct Step {
    std::uint8_t state;
    bool queued;
  };

  const Step steps[] = {{0, true}, {1, false}, {2, true}, {4, true}};
  for (const Step& step : steps) {
    handle.sender_state->store(step.state);
    push_video_frame(handle, bytes(step.state), step.state, true);
    EXPECT_EQ(frames.try_receive().has_value(), step.queued) << int(step.state);
  }
}

TEST_F(ChannelHandlesTest, TheAudioQueueKeepsTheNewestTenSeconds) {
  AudioChannelHandle handle = new_audio_channel_handle("h", 2);
  AudioFrameReceiver frames = open_audio_queue(handle, io_);
  constexpr std::uint64_t kPushed = 600;
  for (std::uint64_t i = 0; i < kPushed; ++i) {
    push_audio_frame(handle, bytes(1), i);
  }
  std::vector<std::uint64_t> kept;
  while (auto frame = frames.try_receive()) {
    kept.push_back(frame->pts_us);
  }
  // 469 frames of 1,024 samples at 48 kHz: 10 s; the oldest went, the order stayed.
  ASSERT_EQ(kept.size(), 469U);
  EXPECT_EQ(kept.front(), kPushed - 469);
  EXPECT_EQ(kept.back(), kPushed - 1);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
}

TEST_F(ChannelHandlesTest, ReleasingTheVideoHandleClosesItsQueue) {
  auto handle = std::make_unique<VideoChannelHandle>(new_video_channel_handle("h", 1));
  VideoFrameReceiver frames = open_video_queue(*handle, io_);
  handle.reset();
  EXPECT_FALSE(next(frames).has_value());
}

TEST_F(ChannelHandlesTest, AudioFramesQueueAsMediaAndReleaseStopsTheChannel) {
  auto handle = std::make_unique<AudioChannelHandle>(new_audio_channel_handle("h", 2));
  push_audio_frame(*handle, bytes(1), 10);  // not running yet
  AudioFrameReceiver frames = open_audio_queue(*handle, io_);
  push_audio_frame(*handle, bytes(2), 21333);
  auto frame = frames.try_receive();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data, bytes(2));
  EXPECT_EQ(frame->pts_us, 21333U);
  EXPECT_FALSE(frame->is_config);

  ChannelRunningFlag running = handle->running;
  handle.reset();
  EXPECT_FALSE(is_running(running));
  EXPECT_FALSE(next(frames).has_value());
}

TEST_F(ChannelHandlesTest, StoppingAudioAndControlEndsTheirLoopsWhileTheFlagIsStillShared) {
  const AbrSharedState rate = new_abr_shared_state(1920, 1080, 30, 5000);
  auto stats = new_session_stats("s", true);

  auto audio = std::make_unique<AudioChannelHandle>(new_audio_channel_handle("h", 2));
  start_audio_channel(*audio, stats, context());
  auto control = std::make_unique<ControlChannelHandle>(new_control_channel_handle("h", 3));
  start_control_channel(*control, {1920, 1080, 30, 5000}, true, rate, stats, context());
  ASSERT_TRUE(audio->loop.has_value());
  ASSERT_EQ(control->loops.size(), 1U);
  const LoopTask audio_loop = *audio->loop;
  const LoopTask control_loop = control->loops.front();
  // Entries elsewhere still hold the flags: only the handles' release ends the loops.
  ChannelLoopEntry audio_entry{"audio", audio->running};
  ChannelLoopEntry control_entry{"control", control->running};
  EXPECT_TRUE(is_running(audio_entry.running));
  EXPECT_TRUE(is_running(control_entry.running));

  audio.reset();
  control.reset();
  EXPECT_TRUE(finishes(audio_loop));
  EXPECT_TRUE(finishes(control_loop));
  EXPECT_FALSE(is_running(audio_entry.running));
  EXPECT_FALSE(is_running(control_entry.running));
}

// Starting the control channel fills the controller slot at the session's bitrate; the
// controller's decisions reach the rate record, and the controller goes with the last holder
// of the record rather than living on through its own publisher.
TEST_F(ChannelHandlesTest, ControlStartInstallsTheSessionController) {
  auto rate = std::make_unique<AbrSharedState>(new_abr_shared_state(1920, 1080, 30, 5000));
  auto stats = new_session_stats("s", false);
  auto control = std::make_unique<ControlChannelHandle>(new_control_channel_handle("h", 3));
  start_control_channel(*control, {1920, 1080, 30, 5000}, false, *rate, stats, context());
  ASSERT_EQ(control->loops.size(), 1U);
  const LoopTask control_loop = control->loops.front();

  std::weak_ptr<AbrController> installed;
  {
    auto slot = rate->controller->lock();
    ASSERT_TRUE(slot.has_value());
    ASSERT_NE(**slot, nullptr);
    installed = **slot;
    EXPECT_EQ((**slot)->bitrate(), 5'000'000U);
    EXPECT_EQ((**slot)->fps_cap(), 30U);
    (**slot)->abr_set_bitrate(3'000'000, "test");
  }
  EXPECT_EQ(**rate->bitrate_kbps->lock(), 3000U);
  EXPECT_EQ((*rate->video_config->lock())->bitrate_kbps, 3000U);

  control.reset();
  EXPECT_TRUE(finishes(control_loop));
  rate.reset();
  EXPECT_TRUE(installed.expired());
}

// Stopping is idempotent, needs no running loop and survives a poisoned flag (which it leaves
// alone).
TEST(StopChannelLoopTest, TwiceWithoutALoopAndPoisoned) {
  ChannelLoopEntry entry{"audio", std::make_shared<app::PoisonMutex<bool>>(true)};
  stop_channel_loop(entry);
  EXPECT_FALSE(is_running(entry.running));
  stop_channel_loop(entry);
  EXPECT_FALSE(is_running(entry.running));

  ChannelLoopEntry poisoned{"control", std::make_shared<app::PoisonMutex<bool>>(true)};
  try {
    auto guard = poisoned.running->lock();
    throw std::runtime_error("a task failed while holding the flag");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(poisoned.running->is_poisoned());
  EXPECT_NO_THROW(stop_channel_loop(poisoned));
  EXPECT_NO_THROW(stop_channel_loop(ChannelLoopEntry{"video", nullptr}));
}

TEST(SessionRecordsTest, ANewRateRecordRunsAtHighAndItsCopiesShareEveryField) {
  const AbrSharedState rate = new_abr_shared_state(1280, 720, 25, 3000);
  AbrSharedState copy = rate;
  **copy.bitrate_kbps->lock() = 1500;
  copy.keyframe_requested->store(true);
  EXPECT_EQ(**rate.bitrate_kbps->lock(), 1500U);
  EXPECT_TRUE(rate.keyframe_requested->load());
  EXPECT_EQ(**rate.tier->lock(), 3U);
  EXPECT_EQ(quality_tier_name(static_cast<QualityTier>(**rate.tier->lock())), "High");
  EXPECT_EQ(**rate.fps_cap->lock(), 25U);
  const DirectVideoConfig config = **rate.video_config->lock();
  EXPECT_EQ(config.width, 1280U);
  EXPECT_EQ(config.height, 720U);
  EXPECT_EQ(config.fps, 25U);
  EXPECT_EQ(config.bitrate_kbps, 3000U);
  EXPECT_EQ(**rate.controller->lock(), nullptr);

  auto stats = new_session_stats("unknown", true);
  EXPECT_EQ(stats->session_id, "unknown");
  EXPECT_EQ(**stats->tv_decoder.lock(), "unknown");
  EXPECT_TRUE(stats->audio_enabled);
}

TEST(AacConfigTest, ReadsProfileRateIndexAndChannels) {
  struct Row {
    std::vector<std::uint8_t> bytes;
    int profile;  // -1: an error
    int index;
    int channels;
    std::string error;
  };

  const Row rows[] = {
      {{0x12, 0x10}, 1, 4, 2, ""},
      {{0x11, 0x90}, 1, 3, 2, ""},
      {{0x0A, 0x10}, 0, 4, 2, ""},
      {{0x17, 0x90}, -1, 0, 0, "Unsupported AAC sample rate index in AudioSpecificConfig: 15"},
      {{0x12}, -1, 0, 0, "AudioSpecificConfig must contain at least 2 bytes"},
      {{}, -1, 0, 0, "AudioSpecificConfig must contain at least 2 bytes"},
      {{0x02, 0x10}, -1, 0, 0, "Unsupported AAC audio object type: 0"},
      {{0x12, 0x00}, -1, 0, 0, "Unsupported AAC channel config in AudioSpecificConfig: 0"},
  };
  for (const Row& row : rows) {
    auto parsed = parse_audio_specific_config(row.bytes);
    if (row.profile < 0) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), row.error);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->profile, row.profile);
    EXPECT_EQ(parsed->sample_rate_index, row.index);
    EXPECT_EQ(parsed->channel_config, row.channels);
  }
}

}  // namespace
}  // namespace velmora::direct_stream
