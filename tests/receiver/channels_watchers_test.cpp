#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "fakes/captured_log.h"
#include "receiver/session.h"
#include "receiver/session_watcher.h"
#include "receiver/support/recording_media_sink.h"

namespace velmora::receiver {
namespace {

namespace asio = boost::asio;

// Waits until a record holding `needle` is there; false after 10 s.
bool wait_for_log(const velmora::testing::CapturedLog& log, const std::string& needle) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (log.count_containing(needle) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One runtime worker and a blocking pool_, torn down before what the tasks refer to.
class WatcherFixture : public ::testing::Test {
protected:
  void SetUp() override {
    receiver_muted.store(true);
    runner_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    work_.reset();
    io_.stop();
    runner_.join();
    io_holder_.reset();
    pool_.join();
    receiver_muted.store(false);
  }

  SessionHooks hooks(bool window_fails = false) {
    SessionHooks h;
    h.show_receiver_window = [this,
                              window_fails]() -> asio::awaitable<std::expected<void, std::string>> {
      windows_.fetch_add(1);
      if (window_fails) {
        co_return std::unexpected(std::string("no window"));
      }
      co_return std::expected<void, std::string>{};
    };
    h.preempt_cast_playback = [this] {
      preempted_.fetch_add(1);
    };
    return h;
  }

  std::optional<asio::io_context> io_holder_{std::in_place};
  asio::io_context& io_ = *io_holder_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::thread_pool pool_{1};
  std::thread runner_;
  SharedReceiverState state_ = std::make_shared<app::PoisonMutex<ReceiverState>>();
  std::shared_ptr<testing::RecordingMediaSink> sink_ =
      std::make_shared<testing::RecordingMediaSink>();
  std::atomic<int> windows_{0};
  std::atomic<int> preempted_{0};
};

// The watcher starts the pipeline once per generation: a second negotiation without a video
// connection starts nothing, one after a video connection's raise neither (that connection
// started it), and more than 16 waiting announcements are skipped with a warning, not fatal.
TEST_F(WatcherFixture, SessionsStartThePipelineOncePerGenerationAndSurviveOverflow) {
  velmora::testing::CapturedLog log;
  auto [announce, announcements] = make_announcement_queue();
  // More than the queue holds, before the watcher reads any.
  for (int i = 0; i < 40; ++i) {
    announce.send("burst" + std::to_string(i));
  }
  auto watcher = spawn_task(io_.get_executor(),
                            watch_phone_sessions(std::move(announcements), sink_, state_, hooks()),
                            "sessions");
  ASSERT_TRUE(sink_->wait_for("set_audio_muted", 1));
  announce.send("s1");
  // The video connection raises the generation and starts the pipeline itself.
  ASSERT_TRUE(start_pipeline_for_session(state_, *sink_, true).has_value());
  announce.send("last");
  ASSERT_TRUE(wait_for_log(log, "New session started: last"));
  EXPECT_EQ(log.count_containing("info|New session started: burst39"), 1U);
  EXPECT_EQ(log.count_containing("New session started: burst0"), 0U);
  EXPECT_EQ(log.count_containing("info|New session started: s1"), 1U);
  EXPECT_EQ(log.count_containing("info|New session started: last"), 1U);
  EXPECT_EQ(log.count_containing("warning|[Pontiro Receiver] session watcher fell behind"), 1U);
  EXPECT_FALSE(watcher.is_finished());
  EXPECT_EQ(sink_->count("start_receiver_pipelines"), 2U);
  const auto calls = sink_->calls();
  ASSERT_GE(calls.size(), 2U);
  EXPECT_EQ(calls[1].operation, "set_audio_muted");
  EXPECT_TRUE(calls[1].flag);
  EXPECT_EQ(preempted_.load(), windows_.load());
  watcher.cancel();
}

// Failures to open the window or start the pipeline are logged and the watcher goes on.
TEST_F(WatcherFixture, FailuresAreLoggedAndTheWatcherGoesOn) {
  velmora::testing::CapturedLog log;
  sink_->fail_start = "no decoder";
  auto [announce, announcements] = make_announcement_queue();
  auto watcher = spawn_task(
      io_.get_executor(),
      watch_phone_sessions(std::move(announcements), sink_, state_, hooks(true)), "sessions");
  announce.send("s1");
  ASSERT_TRUE(sink_->wait_for("start_receiver_pipelines", 1));
  {
    // A new generation, so the next session tries again.
    auto record = state_->lock();
    ++(*record)->session_generation;
  }
  announce.send("s2");
  ASSERT_TRUE(sink_->wait_for("start_receiver_pipelines", 2));
  ASSERT_TRUE(wait_for_log(log, "failed to start playback for session s2"));
  EXPECT_EQ(sink_->count("set_audio_muted"), 0U);
  EXPECT_EQ(
      log.count_containing(
          "error|[Pontiro Receiver] failed to open receiver window for session s1: no window"),
      1U);
  EXPECT_EQ(log.count_containing(
                "error|[Pontiro Receiver] failed to start playback for session s2: no decoder"),
            1U);
  watcher.cancel();
}

// The first reading only records the device; each change restarts the audio pipeline once, a
// failed restart is logged, and readings without a device change nothing.
TEST_F(WatcherFixture, DefaultOutputChangesRestartTheAudioPipeline) {
  velmora::testing::CapturedLog log;
  sink_->fail_restart_audio = "no sink";
  auto readings = std::make_shared<std::vector<std::optional<std::string>>>(
      std::vector<std::optional<std::string>>{"a", std::nullopt, "a", "b", std::nullopt, "b", "b",
                                              "c"});
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  AudioOutputWatch watch{.default_output_id = [readings, next]() -> std::optional<std::string> {
                           const auto i = next->fetch_add(1);
                           return i < readings->size() ? (*readings)[i] : "c";
                         },
                         .blocking = &pool_,
                         .period = std::chrono::milliseconds(1)};
  auto watcher =
      spawn_task(io_.get_executor(), watch_default_audio_output(sink_, watch), "audio output");
  ASSERT_TRUE(sink_->wait_for("restart_audio_pipeline", 2));
  while (next->load() < readings->size() + 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  watcher.cancel();
  EXPECT_EQ(sink_->count("restart_audio_pipeline"), 2U);
  EXPECT_EQ(log.count_containing(
                "info|[Pontiro Receiver] default audio output changed, repicking audio sink"),
            2U);
  EXPECT_EQ(log.count_containing("error|[Pontiro Receiver] repick audio output failed: no sink"),
            2U);
}

}  // namespace
}  // namespace velmora::receiver
