// The in-process sender against the real MediaServer stand-in: a screen of the test's own Xvfb and
// sound from its own PulseAudio go out as RTSP, and ffprobe reads the stream back. The test makes
// its own network namespace first, so the server's fixed ports meet nobody else's.
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <sched.h>

#include "app/managed_states.h"
#include "base/process.h"
#include "fakes/fake_host_query.h"
#include "fakes/private_pulse.h"
#include "fakes/private_xvfb.h"
#include "fakes/temp_folder.h"
#include "records/records/mirroring.h"
#include "rtsp/gst_sender/publisher.h"
#include "rtsp/gst_sender/session.h"

namespace velmora::rtsp {
namespace {

using namespace std::chrono_literals;

// An Intel adapter beside a virtual display: the route through gdiscreencapsrc.
constexpr const char* kHighRiskGpu =
    R"([{"AdapterCompatibility":"Intel Corporation","Name":"UHD 620"},)"
    R"({"AdapterCompatibility":"Oray","Name":"Oray virtual display"}])";

constexpr std::string_view kUrl = "rtsp://127.0.0.1:8554/live/sender_run";

class RtspSenderRun : public ::testing::Test {
protected:
  void SetUp() override {
    if (::unshare(CLONE_NEWNET) != 0) {
      GTEST_SKIP() << "no network namespace of our own: " << std::strerror(errno);
    }
    base::ProcessSpec lo_up;
    lo_up.argv = {"ip", "link", "set", "lo", "up"};
    auto up = base::run(lo_up, 10s);
    ASSERT_TRUE(up && up->status.shell_code() == 0);

    // No session bus: one started on our private display would end this process (GLib raises
    // SIGTERM when it goes) once that display stops.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    std::string why;
    bool missing = false;
    xvfb_ = testing::PrivateXvfb::start(why, missing);
    ASSERT_TRUE(xvfb_) << why;
    auto pulse = testing::PrivatePulse::start();
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    pulse_->use_in_this_process();
    testing::install_fake_host(kHighRiskGpu);

    host_.state = &state_;
    host_.emit = [this](const std::string& name, const json::Value& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(name, payload);
    };
    // Made after the namespace: every thread they start (and every child) lives in it.
    io_ = std::make_unique<boost::asio::io_context>();
    work_.emplace(boost::asio::make_work_guard(*io_));
    blocking_ = std::make_unique<boost::asio::thread_pool>(4);
    host_.io = io_.get();
    host_.blocking = blocking_.get();
    const std::filesystem::path programs = VELMORA_MEDIA_SERVER_DIR;
    host_.paths.resource_dir = [programs] {
      return PathResult(programs);
    };
    host_.paths.child_program_dir = [programs] {
      return PathResult(programs);
    };
    host_.paths.app_data_dir = [this] {
      return PathResult(data_.path());
    };
    host_.paths.log_dir = [this] {
      return PathResult(data_.path() / "logs");
    };
    host_.media_server_secret = "sender-run-secret-0001";
    runner_ = std::thread([this] { io_->run(); });
  }

  void TearDown() override {
    if (runner_.joinable()) {
      (void)stop_windows_streaming_processes(state_);
      work_.reset();
      runner_.join();
    }
    if (blocking_) {
      blocking_->join();
    }
  }

  std::expected<void, std::string> start(const records::MirrorConfig& config) {
    std::promise<std::expected<void, std::string>> done;
    boost::asio::co_spawn(
        *io_, start_windows_gstreamer_rtsp(host_, state_, std::string(kUrl), config),
        [&done](std::exception_ptr error, std::expected<void, std::string> result) {
          done.set_value(error ? std::unexpected(std::string("the start threw")) : result);
        });
    return done.get_future().get();
  }

  std::vector<std::string> sender_states() {
    std::vector<std::string> out;
    for (const auto& state : **state_.recent_sender_states.lock()) {
      out.push_back(state.state + (state.recoverable ? " (recoverable)" : ""));
    }
    return out;
  }

  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& stage : **state_.recent_startup_stages.lock()) {
      out.push_back(stage.stage + " " + stage.status);
    }
    return out;
  }

  std::unique_ptr<testing::PrivateXvfb> xvfb_;
  std::unique_ptr<testing::PrivatePulse> pulse_;
  testing::TempFolder data_;
  app::StreamingState state_;
  RtspHost host_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;
  std::thread runner_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, json::Value>> events_;
};

TEST_F(RtspSenderRun, PublishesScreenAndSoundThatAPlayerReads) {
  records::MirrorConfig config;
  config.width = 1280;
  config.height = 720;
  config.framerate = 30;
  config.bitrate = "2000k";
  config.audio_enabled = true;
  config.monitor_index = 0;
  auto started = start(config);
  ASSERT_TRUE(started) << started.error();

  EXPECT_EQ(**state_.last_sender_backend.lock(), std::string(kGstSenderBackend));
  EXPECT_TRUE(**state_.media_server_child.lock());
  ASSERT_TRUE(**state_.gstreamer_publisher.lock());
  EXPECT_EQ(sender_states(), (std::vector<std::string>{"preparing (recoverable)", "streaming"}));
  const auto stage_list = stages();
  ASSERT_GE(stage_list.size(), 4u);
  EXPECT_EQ(stage_list.front(), "sender running");
  EXPECT_EQ(stage_list[1], "audio running");
  EXPECT_EQ(stage_list[2], "capture running");
  EXPECT_EQ(stage_list.back(), "sender passed");
  const auto stats = **state_.recent_runtime_stats.lock();
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[1].phase, "streaming");
  EXPECT_EQ(stats[1].width, 1280u);
  EXPECT_EQ(stats[1].video_bitrate_kbps, 2000.0);
  EXPECT_EQ(stats[1].audio_bitrate_kbps, 128.0);
  EXPECT_EQ(stats[1].total_bitrate_kbps, 2128.0);

  base::ProcessSpec probe;
  probe.argv = {"ffprobe",
                "-v",
                "error",
                "-rtsp_transport",
                "tcp",
                "-show_entries",
                "stream=codec_name,width,height",
                "-of",
                "csv=p=0",
                std::string(kUrl)};
  probe.stdout_mode = base::Stdio::capture;
  probe.stderr_mode = base::Stdio::capture;
  auto probed = base::run(probe, 30s);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ(probed->status.shell_code(), 0) << probed->err;
  EXPECT_NE(probed->out.find("h264,1280,720"), std::string::npos) << probed->out;
  // The sound goes in the encoder the element check chose.
  EXPECT_TRUE(probed->out.find("aac") != std::string::npos ||
              probed->out.find("opus") != std::string::npos)
      << probed->out;

  // The stop leaves nothing behind, and the bus watch saw the pipeline play.
  ChildProgramPtr media_server = **state_.media_server_child.lock();
  ASSERT_TRUE(stop_windows_streaming_processes(state_));
  EXPECT_FALSE(**state_.gstreamer_publisher.lock());
  EXPECT_FALSE(**state_.media_server_child.lock());
  EXPECT_TRUE(media_server->poll_exit().has_value());
}

}  // namespace
}  // namespace velmora::rtsp
