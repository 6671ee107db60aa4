// The ffmpeg sender against the real MediaServer stand-in and real ffmpeg: the screen of the
// test's own Xvfb and the sine its own PulseAudio plays go out as RTSP, and ffprobe reads the
// stream back. The binary makes its own network namespace first (the server's ports are fixed).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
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
#include "fakes/loopback_listener.h"
#include "fakes/private_pulse.h"
#include "fakes/private_xvfb.h"
#include "fakes/temp_folder.h"
#include "records/records/mirroring.h"
#include "rtsp/ffmpeg_sender/ffmpeg_args.h"
#include "rtsp/ffmpeg_sender/session.h"
#include "rtsp/gst_sender/stop.h"
#include "rtsp/sender_events.h"
#include "rtsp/sender_run_fixture.h"

namespace velmora::rtsp {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUrl = "rtsp://127.0.0.1:8554/live/ffmpeg_run";

// What the scripted ffmpeg in the programs folder does after writing its arguments down.
enum class Ffmpeg { real, exits_at_once, missing };

class FfmpegSenderRun : public testing_support::SenderRunFixture {
protected:
  // Child programs from a folder of the test's own: the stand-in, and the scripted ffmpeg.
  void SetUp() override {
    SenderRunFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    host_.paths.child_program_dir = [this] {
      return PathResult(programs_.path());
    };
    host_.media_server_secret = "ffmpeg-run-secret-0001";
    std::filesystem::create_symlink(std::filesystem::path(VELMORA_MEDIA_SERVER_DIR) / "MediaServer",
                                    programs_.path() / "MediaServer");
  }

  void TearDown() override {
    SenderRunFixture::TearDown();
    if (player_) {
      player_->stop(2s);
    }
  }

  // The programs folder's ffmpeg writes its arguments, one a line, then does what `kind` says.
  void use_ffmpeg(Ffmpeg kind) {
    const auto script = programs_.path() / "ffmpeg";
    std::filesystem::remove(script);
    if (kind == Ffmpeg::missing) {
      return;
    }
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                          << (data_.path() / "ffmpeg-args.txt").string() << "\n"
                          << (kind == Ffmpeg::real ? "exec /usr/bin/ffmpeg \"$@\"\n" : "exit 1\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  std::vector<std::string> spawned_args() {
    std::ifstream in(data_.path() / "ffmpeg-args.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  void play_sine() {
    base::ProcessSpec player;
    player.argv = {"gst-launch-1.0", "-q", "audiotestsrc", "wave=sine", "freq=440", "volume=0.5",
                   "is-live=true",   "!",  "pulsesink"};
    auto started = base::Process::spawn(player);
    ASSERT_TRUE(started) << started.error();
    player_.emplace(std::move(*started));
  }

  std::expected<void, std::string> start(const records::MirrorConfig& config) {
    std::promise<std::expected<void, std::string>> done;
    boost::asio::co_spawn(
        *io_, start_windows_ffmpeg_rtsp_mirroring(host_, state_, std::string(kUrl), config),
        [&done](std::exception_ptr error, std::expected<void, std::string> result) {
          done.set_value(error ? std::unexpected(std::string("the start threw")) : result);
        });
    return done.get_future().get();
  }

  // "state (recoverable)", "stage status" and "phase" in the order they were kept.
  std::vector<std::string> records_in_order() {
    std::vector<std::string> out;
    for (const auto& state : **state_.recent_sender_states.lock()) {
      out.push_back("state " + state.state + (state.recoverable ? " (recoverable)" : ""));
    }
    for (const auto& stage : **state_.recent_startup_stages.lock()) {
      out.push_back("stage " + stage.stage + " " + stage.status);
    }
    for (const auto& stats : **state_.recent_runtime_stats.lock()) {
      out.push_back("stats " + stats.phase);
    }
    return out;
  }

  std::optional<base::Process> player_;
  velmora::testing::TempFolder programs_;
};

base::Finished run_tool(std::vector<std::string> argv) {
  base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  auto ran = base::run(launch, 40s);
  EXPECT_TRUE(ran) << ran.error();
  return ran ? *ran : base::Finished{};
}

TEST_F(FfmpegSenderRun, PublishesScreenAndSoundThatAPlayerReadsAndTheStopEndsItAll) {
  use_ffmpeg(Ffmpeg::real);
  play_sine();
  records::MirrorConfig config;
  config.width = 640;
  config.height = 360;
  config.framerate = 25;
  config.bitrate = "1500k";
  config.audio_enabled = true;
  auto started = start(config);
  ASSERT_TRUE(started) << started.error();

  EXPECT_EQ(
      records_in_order(),
      (std::vector<std::string>{"state preparing (recoverable)", "state handshaking (recoverable)",
                                "state streaming", "stage sender running", "stage sender passed",
                                "stats starting", "stats streaming"}));
  EXPECT_EQ(**state_.last_sender_backend.lock(), std::string(kFfmpegSenderBackend));
  ChildProgramPtr media_server = **state_.media_server_child.lock();
  ChildProgramPtr ffmpeg = **state_.ffmpeg_child->lock();
  ASSERT_TRUE(media_server && ffmpeg);
  ASSERT_TRUE(**state_.audio_bridge.lock());

  // What ffmpeg was given: the list as built for the port the bridge used, with this desktop's
  // grab in place of Desktop Duplication and no "hwdownload," in the filter chain.
  const auto args = spawned_args();
  const auto audio_input = std::find_if(args.begin(), args.end(), [](const std::string& a) {
    return a.starts_with("tcp://127.0.0.1:");
  });
  ASSERT_NE(audio_input, args.end());
  const auto port = static_cast<std::uint16_t>(std::stoi(audio_input->substr(16)));
  std::vector<std::string> expected = build_ffmpeg_rtsp_args(kUrl, config, port);
  ASSERT_EQ(expected[10],
            "ddagrab=output_idx=0:framerate=25:draw_mouse=1:output_fmt=bgra:dup_frames=1");
  expected.erase(expected.begin() + 7, expected.begin() + 11);
  const std::vector<std::string> grab = {
      "-f", "x11grab",     "-framerate", "25", "-draw_mouse",
      "1",  "-video_size", "3200x1200",  "-i", std::string(std::getenv("DISPLAY")) + "+0,0"};
  expected.insert(expected.begin() + 7, grab.begin(), grab.end());
  const auto vf = std::find(expected.begin(), expected.end(), "-vf");
  ASSERT_NE(vf, expected.end());
  ASSERT_TRUE((vf + 1)->starts_with("hwdownload,"));
  (vf + 1)->erase(0, 11);
  EXPECT_EQ(args, expected);

  auto probed = run_tool({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                          "stream=codec_name", "-of", "csv=p=0", std::string(kUrl)});
  EXPECT_EQ(probed.status.shell_code(), 0) << probed.err;
  EXPECT_NE(probed.out.find("h264"), std::string::npos) << probed.out;
  EXPECT_NE(probed.out.find("aac"), std::string::npos) << probed.out;
  // The sine came through: two decoded seconds are far from silent.
  auto heard =
      run_tool({"ffmpeg", "-nostdin", "-v", "info", "-rtsp_transport", "tcp", "-i",
                std::string(kUrl), "-t", "2", "-vn", "-af", "volumedetect", "-f", "null", "-"});
  const auto at = heard.err.find("max_volume: ");
  ASSERT_NE(at, std::string::npos) << heard.err;
  EXPECT_GT(std::stod(heard.err.substr(at + 12)), -30.0) << heard.err.substr(at, 40);

  // The stop ends the bridge, ffmpeg and the media server, and leaves no slot filled.
  ASSERT_TRUE(stop_windows_streaming_processes(state_));
  EXPECT_FALSE(**state_.audio_bridge.lock());
  EXPECT_FALSE(**state_.ffmpeg_child->lock());
  EXPECT_FALSE(**state_.media_server_child.lock());
  EXPECT_TRUE(ffmpeg->poll_exit().has_value());
  EXPECT_TRUE(media_server->poll_exit().has_value());
}

TEST_F(FfmpegSenderRun, FailuresAndWhatStaysRegistered) {
  struct Case {
    const char* name;
    Ffmpeg ffmpeg;
    std::string expected_prefix;
    bool media_server_stays;
  };

  const std::vector<Case> cases = {
      {"no ffmpeg anywhere", Ffmpeg::missing,
       "Failed to start bundled ffmpeg for Windows RTSP: ", true},
      {"ffmpeg exits at once", Ffmpeg::exits_at_once,
       "timed out waiting for rtsp stream to publish: " + std::string(kUrl), false},
  };
  // Nothing on PATH either, so the missing program is missing.
  const std::string path = std::getenv("PATH");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_ffmpeg(c.ffmpeg);
    ::setenv("PATH", programs_.path().c_str(), 1);
    auto started = start(records::MirrorConfig{});
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with(c.expected_prefix)) << started.error();
    EXPECT_EQ(static_cast<bool>(**state_.media_server_child.lock()), c.media_server_stays);
    EXPECT_FALSE(**state_.audio_bridge.lock());
    // No "streaming" and no "failed" of the sender's own.
    const auto kept = records_in_order();
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "state streaming"), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "state handshaking (recoverable)"), 1);
    ASSERT_TRUE(stop_windows_streaming_processes(state_));
    ASSERT_TRUE(clear_rtsp_history(state_));
  }
}

}  // namespace
}  // namespace velmora::rtsp
