// The in-process sender against the real MediaServer stand-in: a screen of the test's own Xvfb and
// sound from its own PulseAudio go out as RTSP, and ffprobe reads the stream back. The test makes
// its own network namespace first, so the server's fixed ports meet nobody else's.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
#include "fakes/loopback_listener.h"
#include "fakes/private_pulse.h"
#include "fakes/private_xvfb.h"
#include "fakes/temp_folder.h"
#include "records/records/mirroring.h"
#include "rtsp/gst_sender/pipeline_description.h"
#include "rtsp/gst_sender/publisher.h"
#include "rtsp/gst_sender/session.h"
#include "rtsp/sender_run_fixture.h"

namespace velmora::rtsp {
namespace {

using namespace std::chrono_literals;

// An Intel adapter beside a virtual display: the route through gdiscreencapsrc.
constexpr const char* kHighRiskGpu =
    R"([{"AdapterCompatibility":"Intel Corporation","Name":"UHD 620"},)"
    R"({"AdapterCompatibility":"Oray","Name":"Oray virtual display"}])";

constexpr std::string_view kUrl = "rtsp://127.0.0.1:8554/live/sender_run";

class RtspSenderRun : public testing_support::SenderRunFixture {
protected:
  void SetUp() override {
    SenderRunFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    velmora::testing::install_fake_host(kHighRiskGpu);
    host_.media_server_secret = "sender-run-secret-0001";
  }

  std::expected<void, std::string> start(const records::MirrorConfig& config,
                                         std::string_view url = kUrl) {
    std::promise<std::expected<void, std::string>> done;
    boost::asio::co_spawn(
        *io_, start_windows_gstreamer_rtsp(host_, *host_.state, std::string(url), config),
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
  {
    const auto records = **state_.recent_startup_stages.lock();
    EXPECT_EQ(records.back().detail, "当前走 monitor_full，monitor=Some(0)，链路为 "
                                     "d3d11screencapturesrc + x264enc(software) + rtspclientsink");
    EXPECT_TRUE(records[1].detail->starts_with("当前音频链路走 wasapisrc loopback + "));
    for (const auto& record : records) {
      EXPECT_EQ(record.session_id, 1u);
      EXPECT_EQ(record.backend, kGstSenderBackend);
    }
  }
  // The request's fingerprint and the attempt's own lines, in the order they happened.
  {
    const auto lines = **state_.recent_logs.lock();
    const std::vector<std::string> wanted = {
        "[Windows GStreamer RTSP][Fingerprint] source_id=None monitor_index=Some(0) "
        "monitor_handle=None crop=(None,None,None,None) target=1280x720@30 bitrate=2000k "
        "audio_requested=true rtsp_profile=None fit_mode=None",
        "[Windows GStreamer RTSP] waiting for MediaServer listener on 127.0.0.1:8554",
        "[Windows GStreamer RTSP] video encoders available: x264enc",
        "[Windows GStreamer RTSP] capture plans: monitor_full(monitor=Some(0), crop=false)",
        "[Windows GStreamer RTSP] pipeline[monitor_full][x264enc]=gdiscreencapsrc",
    };
    std::size_t at = 0;
    for (const auto& want : wanted) {
      while (at < lines.size() && !lines[at].starts_with(want)) {
        ++at;
      }
      EXPECT_LT(at, lines.size()) << "missing or out of order: " << want;
    }
  }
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

// Every attempt fails when the sound server is gone: the pipeline refuses PLAYING, the start
// reports the failure and ends what it started.
TEST_F(RtspSenderRun, EveryAttemptFailingStopsTheMediaServer) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/velmora-pulse-socket", 1);
  records::MirrorConfig config;
  config.audio_enabled = true;
  auto started = start(config);
  pulse_->use_in_this_process();
  ASSERT_FALSE(started);
  const std::string joined = "monitor_full[x264enc]: Failed to start Windows GStreamer RTSP "
                             "pipeline: Element failed to change its state";
  EXPECT_EQ(started.error(), joined);

  const auto states = **state_.recent_sender_states.lock();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].state, "failed");
  EXPECT_EQ(states[1].detail, "Windows GStreamer RTSP sender 所有采集方案均启动失败");
  EXPECT_EQ(states[1].last_error, joined);
  EXPECT_TRUE(states[1].recoverable);
  const auto stats = **state_.recent_runtime_stats.lock();
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[1].phase, "failed");
  EXPECT_EQ(stats[1].last_error, joined);
  const auto stages = **state_.recent_startup_stages.lock();
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.back().stage + " " + stages.back().status, "capture failed");
  EXPECT_EQ(stages.back().summary, "Windows GStreamer RTSP 所有采集方案均失败");
  EXPECT_EQ(stages.back().detail, std::nullopt);
  EXPECT_EQ(stages.back().last_error, joined);
  // The plan's stage came first, without an earlier failure to carry.
  EXPECT_EQ(stages[stages.size() - 2].stage + " " + stages[stages.size() - 2].status,
            "capture running");
  EXPECT_EQ(stages[stages.size() - 2].summary, "正在尝试 Windows GStreamer RTSP 采集方案 1/1");
  EXPECT_EQ(stages[stages.size() - 2].last_error, std::nullopt);
  EXPECT_FALSE(**state_.media_server_child.lock());
  EXPECT_FALSE(**state_.gstreamer_publisher.lock());
}

// Starts that end before any pipeline: what each reports, and what each leaves running.
TEST_F(RtspSenderRun, EarlyFailures) {
  enum class Setup {
    forced_ffmpeg,
    poisoned_backend,
    poisoned_publisher,
    bad_path,
    no_program,
    silent_program
  };

  struct Case {
    const char* name;
    Setup setup;
    std::string expected_prefix;
    bool reports;  // the three opening reports were sent
  };

  const velmora::testing::LoopbackListener listener = velmora::testing::listen_on_loopback();
  ::close(listener.fd);
  const std::string closed_port = std::to_string(listener.port);
  const std::vector<Case> cases = {
      {"ffmpeg forced", Setup::forced_ffmpeg,
       "Windows GStreamer RTSP sender 未被当前 Windows RTSP 分流选中", false},
      {"backend slot poisoned", Setup::poisoned_backend, std::string(app::kPoisonedLockText),
       false},
      {"earlier sender cannot be stopped", Setup::poisoned_publisher,
       std::string(app::kPoisonedLockText), true},
      {"publish path with a space", Setup::bad_path,
       "invalid rtsp url: rtsp://127.0.0.1:8554/live/a b", true},
      {"no MediaServer", Setup::no_program, "Failed to load bundled MediaServer sidecar: ", true},
      {"MediaServer never listens", Setup::silent_program,
       "ZLMediaKit did not open RTSP listener on port " + closed_port + "; media_server_wait_ms=",
       true},
  };
  const auto real_programs = host_.paths.child_program_dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::StreamingState state;
    host_.state = &state;
    host_.paths.child_program_dir = real_programs;
    ::unsetenv("QZ_WINDOWS_FFMPEG_RTSP");
    std::string url(kUrl);
    velmora::testing::TempFolder programs;
    switch (c.setup) {
    case Setup::forced_ffmpeg:
      ::setenv("QZ_WINDOWS_FFMPEG_RTSP", "1", 1);
      break;
    case Setup::poisoned_backend:
      try {
        auto guard = state.last_sender_backend.lock();
        throw std::runtime_error("holder failed");
      } catch (const std::runtime_error&) {
      }
      break;
    case Setup::poisoned_publisher:
      try {
        auto guard = state.gstreamer_publisher.lock();
        throw std::runtime_error("holder failed");
      } catch (const std::runtime_error&) {
      }
      break;
    case Setup::bad_path:
      url = "rtsp://127.0.0.1:8554/live/a b";
      break;
    case Setup::no_program:
      host_.paths.child_program_dir = [&programs] {
        return PathResult(programs.path());
      };
      break;
    case Setup::silent_program: {
      // A MediaServer that starts and never listens.
      const auto script = programs.path() / "MediaServer";
      std::ofstream(script) << "#!/bin/sh\nexec sleep 600\n";
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
      host_.paths.child_program_dir = [&programs] {
        return PathResult(programs.path());
      };
      url = "rtsp://127.0.0.1:" + closed_port + "/live/x";
      break;
    }
    }
    records::MirrorConfig config;
    config.audio_enabled = false;
    auto started = start(config, url);
    ::unsetenv("QZ_WINDOWS_FFMPEG_RTSP");
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with(c.expected_prefix)) << started.error();
    // The counter moves for every start, refused or not.
    EXPECT_EQ(state.session_counter.load(), 1u);
    const auto states = **state.recent_sender_states.lock();
    const auto stages = **state.recent_startup_stages.lock();
    const auto stats = **state.recent_runtime_stats.lock();
    if (c.reports) {
      ASSERT_EQ(states.size(), 1u);
      EXPECT_EQ(states[0].state, "preparing");
      EXPECT_EQ(states[0].session_id, 1u);
      ASSERT_EQ(stages.size(), 1u);
      EXPECT_EQ(stages[0].stage + " " + stages[0].status, "sender running");
      ASSERT_EQ(stats.size(), 1u);
      EXPECT_EQ(stats[0].phase, "starting");
      EXPECT_EQ(stats[0].width, 1920u);
      EXPECT_EQ(stats[0].height, 1080u);
      EXPECT_EQ(stats[0].video_fps, std::nullopt);
    } else {
      EXPECT_TRUE(states.empty() && stages.empty() && stats.empty());
      EXPECT_TRUE((**state.recent_logs.lock()).empty());
    }
    if (c.setup == Setup::no_program) {
      EXPECT_NE(started.error().find(". " + sidecar_not_ready_hint("MediaServer")),
                std::string::npos);
    }
    if (c.setup != Setup::poisoned_publisher) {
      // Nothing stays registered: not started, or stopped again after the listener wait.
      EXPECT_FALSE(**state.media_server_child.lock());
      EXPECT_FALSE(**state.gstreamer_publisher.lock());
    }
    host_.state = &state_;
  }
}

}  // namespace
}  // namespace velmora::rtsp
