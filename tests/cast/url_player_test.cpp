// The URL player with real GStreamer: a 10 s H.264 and AAC MP4 made at test time, served from a
// loopback server that answers ranges and from Python's http.server answering
// "Accept-Ranges: none"; the sound goes to a private PulseAudio null sink.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "base/process.h"
#include "cast/ambrelink/url_player.h"
#include "fakes/captured_log.h"
#include "fakes/loopback_http_server.h"
#include "fakes/private_pulse.h"
#include "fakes/temp_folder.h"
#include "fakes/thread_names.h"
#include "receiver/gstreamer_pipeline/present_test_window.h"

namespace velmora::cast {
namespace {

namespace fs = std::filesystem;
using records::CastPlaybackState;
using namespace std::chrono_literals;

// Until `done` holds or `limit` passes; the last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return done();
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr const char* kNoRangesServer = R"py(
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Accept-Ranges", "none")
        super().end_headers()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                         functools.partial(Handler, directory=sys.argv[1]))
print(server.server_address[1], flush=True)
server.serve_forever()
)py";

// Shared by every test: the clip, its two servers and the sound server, made once.
class Media {
public:
  Media() {
    auto pulse = velmora::testing::PrivatePulse::start();
    if (!pulse) {
      failure_ = "pulse: " + pulse.error();
      return;
    }
    pulse_ = std::move(*pulse);
    pulse_->use_in_this_process();
    gst_init(nullptr, nullptr);
    const fs::path clip = folder_.path() / "clip.mp4";
    if (auto made = make_clip(clip); !made.empty()) {
      failure_ = made;
      return;
    }
    ranged_ = std::make_unique<velmora::testing::LoopbackHttpServer>(
        [file = read_file(clip)](const velmora::testing::HttpExchange& request) {
          return velmora::testing::ranged_file_reply(file, "/clip.mp4", request);
        });
    start_python(folder_.path());
  }

  const std::string& failure() const { return failure_; }

  std::string ranged_url() const { return ranged_->base() + "/clip.mp4"; }

  fs::path clip() const { return folder_.path() / "clip.mp4"; }

  std::string plain_url() const { return "http://127.0.0.1:" + python_port_ + "/clip.mp4"; }

  // The streams playing into the sound server now, one line each.
  std::size_t sound_streams() const {
    auto listed = pulse_->pactl({"list", "short", "sink-inputs"});
    return listed ? static_cast<std::size_t>(std::count(listed->begin(), listed->end(), '\n')) : 0;
  }

private:
  // 10 s of 320x240 pictures and a tone, muxed with the index in front.
  static std::string make_clip(const fs::path& path) {
    const std::string launch =
        "videotestsrc num-buffers=300 ! video/x-raw,width=320,height=240,framerate=30/1 ! "
        "x264enc speed-preset=ultrafast key-int-max=30 ! h264parse ! queue ! mux. "
        "audiotestsrc num-buffers=431 samplesperbuffer=1024 ! audio/x-raw,rate=44100 ! "
        "audioconvert ! avenc_aac ! aacparse ! queue ! mux. "
        "mp4mux name=mux faststart=true ! filesink location=" +
        path.string();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    if (pipeline == nullptr) {
      std::string text = error != nullptr ? error->message : "parse failed";
      g_clear_error(&error);
      return text;
    }
    g_clear_error(&error);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (end != nullptr) {
      gst_message_unref(end);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok ? std::string() : "the clip could not be made";
  }

  void start_python(const fs::path& dir) {
    base::ProcessSpec child;
    child.argv = {"python3", "-c", kNoRangesServer, dir.string()};
    child.stdout_mode = base::Stdio::capture;
    auto started = base::Process::spawn(child);
    if (!started) {
      failure_ = started.error();
      return;
    }
    python_ = std::make_unique<base::Process>(std::move(*started));
    const int out = python_->release_stdout();
    // Its port line, or the end of its output if it fails: a busy machine may take long to start
    // Python, and no clock decides that it did not.
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
        break;
      }
      char chunk[64];
      const ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        break;
      }
      if (n > 0) {
        line.append(chunk, static_cast<std::size_t>(n));
      }
    }
    ::close(out);
    python_port_ = line.substr(0, line.find('\n'));
    if (python_port_.empty()) {
      failure_ = "http.server did not start";
    }
  }

  velmora::testing::TempFolder folder_;
  std::unique_ptr<velmora::testing::PrivatePulse> pulse_;
  std::unique_ptr<velmora::testing::LoopbackHttpServer> ranged_;
  std::unique_ptr<base::Process> python_;
  std::string python_port_;
  std::string failure_;
};

Media& media() {
  static Media shared;
  return shared;
}

class UrlPlayerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(media().failure(), "");
    auto built = build_url_player();
    ASSERT_TRUE(built) << built.error();
    player_ = std::move(*built);
  }

  UrlPlayer& player() { return *player_; }

  CastPlaybackState state() { return url_playback_snapshot(player()).state; }

  // Waits for the state change under way to finish, then reads the state.
  CastPlaybackState settled_state() {
    gst_element_get_state(player().playbin.get(), nullptr, nullptr, 10 * GST_SECOND);
    return state();
  }

  std::int64_t position() { return url_playback_snapshot(player()).position_ms; }

  velmora::testing::CapturedLog log_;
  UrlPlayerPtr player_;
};

TEST_F(UrlPlayerTest, StatesFollowPlayPauseResumeFromEitherServer) {
  EXPECT_EQ(state(), CastPlaybackState::stopped);
  for (const std::string& url : {media().ranged_url(), media().plain_url()}) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(play_url(player(), url));
    EXPECT_EQ(settled_state(), CastPlaybackState::playing);
    ASSERT_TRUE(eventually([&] { return url_video_size(player()).has_value(); }));
    EXPECT_EQ(url_video_size(player()), (UrlVideoSize{320, 240}));
    EXPECT_TRUE(eventually([] { return media().sound_streams() == 1; })) << "sound reaches pulse";
    auto snapshot = url_playback_snapshot(player());
    EXPECT_NEAR(static_cast<double>(snapshot.duration_ms), 10000.0, 100.0);
    EXPECT_GE(snapshot.position_ms, 0);
    ASSERT_TRUE(pause_url_playback(player()));
    EXPECT_EQ(settled_state(), CastPlaybackState::paused);
    ASSERT_TRUE(resume_url_playback(player()));
    EXPECT_EQ(settled_state(), CastPlaybackState::playing);
    ASSERT_TRUE(stop_url_playback(player()));
    EXPECT_EQ(state(), CastPlaybackState::stopped);
    EXPECT_FALSE(url_video_size(player()));
    EXPECT_TRUE(eventually([] { return media().sound_streams() == 0; }));
  }
  // The engine's volume element sits in the audio chain by its name.
  GstElement* audio_sink = nullptr;
  g_object_get(player().playbin.get(), "audio-sink", &audio_sink, nullptr);
  base::GstPtr<GstElement> audio_bin(audio_sink);
  ASSERT_TRUE(audio_bin);
  base::GstPtr<GstElement> volume(gst_bin_get_by_name(GST_BIN(audio_bin.get()), "cast_url_volume"));
  EXPECT_EQ(volume.get(), player().volume.get());
}

// Counts what GStreamer itself complains of (its criticals and warnings) while it lives, and
// keeps the first for the failure's message.
class GStreamerComplaints {
public:
  GStreamerComplaints()
      : id_(g_log_set_handler(
            "GStreamer",
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
            &GStreamerComplaints::count_one,
            this)) {}

  ~GStreamerComplaints() { g_log_remove_handler("GStreamer", id_); }

  GStreamerComplaints(const GStreamerComplaints&) = delete;
  GStreamerComplaints& operator=(const GStreamerComplaints&) = delete;

  int count() const { return count_.load(); }

  std::string first() {
    std::lock_guard lock(mutex_);
    return first_;
  }

private:
  static void count_one(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* complaints = static_cast<GStreamerComplaints*>(self);
    if (complaints->count_++ == 0) {
      std::lock_guard lock(complaints->mutex_);
      complaints->first_ = message != nullptr ? message : "";
    }
  }

  std::atomic<int> count_{0};
  std::mutex mutex_;
  std::string first_;
  guint id_;
};

TEST_F(UrlPlayerTest, SeeksLandWhereAskedOnARangeServer) {
  GStreamerComplaints complaints;
  ASSERT_TRUE(play_url(player(), media().ranged_url()));
  ASSERT_EQ(settled_state(), CastPlaybackState::playing);
  ASSERT_TRUE(seek_url_playback(player(), 6000));
  settled_state();
  EXPECT_GE(position(), 6000);
  EXPECT_LT(position(), 8000);
  ASSERT_TRUE(seek_url_playback(player(), 2500));
  settled_state();
  EXPECT_GE(position(), 2500);
  EXPECT_LT(position(), 4500);
  EXPECT_EQ(log_.count_containing("[Cast][url] seek 诊断: state_ok=true current=Playing "), 2u);
  EXPECT_EQ(log_.count_containing("target=6000ms after="), 1u);
  // Each seek sends new caps while the player holds a picture: GStreamer takes them quietly.
  EXPECT_EQ(complaints.count(), 0) << complaints.first();
}

TEST_F(UrlPlayerTest, ASeekStillPrerollingAtItsTargetIsNoPause) {
  // The seek's range request is never answered, so the pipeline stays on its way back to PLAYING.
  std::atomic<int> held{0};
  velmora::testing::LoopbackHttpServer server(
      [file = read_file(media().clip()), &held](const velmora::testing::HttpExchange& request) {
        const std::string range = request.header("Range");
        if (!range.empty() && !range.starts_with("bytes=0-")) {
          ++held;
          velmora::testing::CannedReply stalled;
          stalled.stall = true;
          return stalled;
        }
        return velmora::testing::ranged_file_reply(file, "/clip.mp4", request);
      });

  // The player lets go of its connections before the server, which waits for them, goes.
  struct StopFirst {
    UrlPlayer& player;

    ~StopFirst() { (void)stop_url_playback(player); }
  } stop_first{player()};

  ASSERT_TRUE(play_url(player(), server.base() + "/clip.mp4"));
  ASSERT_EQ(settled_state(), CastPlaybackState::playing);
  ASSERT_TRUE(seek_url_playback(player(), 6000));
  ASSERT_TRUE(eventually([&] { return held.load() > 0; }));
  GstState current = GST_STATE_VOID_PENDING;
  ASSERT_EQ(gst_element_get_state(player().playbin.get(), &current, nullptr, 0),
            GST_STATE_CHANGE_ASYNC);
  ASSERT_EQ(current, GST_STATE_PAUSED);
  EXPECT_EQ(state(), CastPlaybackState::preparing);
  // A pause asked for meanwhile is a pause.
  ASSERT_TRUE(pause_url_playback(player()));
  EXPECT_EQ(state(), CastPlaybackState::paused);
}

TEST_F(UrlPlayerTest, ASeekPastTheEndIsRefusedAndPlaybackGoesOnWithoutGStreamerComplaints) {
  GStreamerComplaints complaints;
  ASSERT_TRUE(play_url(player(), media().ranged_url()));
  ASSERT_EQ(settled_state(), CastPlaybackState::playing);
  ASSERT_TRUE(eventually([&] { return url_playback_snapshot(player()).duration_ms > 0; }));
  const auto duration = static_cast<std::uint64_t>(url_playback_snapshot(player()).duration_ms);
  for (std::uint64_t target :
       {std::uint64_t{3'600'000}, duration, std::numeric_limits<std::uint64_t>::max()}) {
    auto sought = seek_url_playback(player(), target);
    ASSERT_FALSE(sought) << target;
    EXPECT_EQ(sought.error(), "seek 目标超出媒体时长");
  }
  EXPECT_EQ(log_.count_containing("warning|[Cast][url] seek 拒绝：目标超出媒体时长 "
                                  "target=3600000ms duration=" +
                                  std::to_string(duration) + "ms"),
            1u);
  EXPECT_EQ(log_.count_containing("seek 诊断"), 0u);
  EXPECT_EQ(state(), CastPlaybackState::playing);
  EXPECT_LT(position(), static_cast<std::int64_t>(duration));
  // Just before the end is still a target: playback finishes from there.
  ASSERT_TRUE(seek_url_playback(player(), duration - 500));
  EXPECT_TRUE(eventually([&] { return state() == CastPlaybackState::finished; }));
  EXPECT_EQ(complaints.count(), 0) << complaints.first();
}

TEST_F(UrlPlayerTest, AServerWithoutRangesRefusesEverySeek) {
  ASSERT_TRUE(play_url(player(), media().plain_url()));
  ASSERT_EQ(settled_state(), CastPlaybackState::playing);
  for (std::uint64_t target : {1000u, 0u}) {
    auto sought = seek_url_playback(player(), target);
    ASSERT_FALSE(sought);
    EXPECT_EQ(sought.error(), "流不可 seek");
    EXPECT_EQ(
        log_.count_containing(
            "warning|[Cast][url] seek 拒绝：流不可 seek（源未确认可拖动，如 HTTP 服务器不支持 "
            "Range）target=" +
            std::to_string(target) + "ms"),
        1u);
  }
  EXPECT_EQ(log_.count_containing("seek 诊断"), 0u);
}

TEST_F(UrlPlayerTest, AStartSeekJustBehindThePlayedPositionIsMergedOnce) {
  ASSERT_TRUE(play_url(player(), media().ranged_url()));
  ASSERT_EQ(settled_state(), CastPlaybackState::playing);
  ASSERT_TRUE(eventually([&] { return position() >= 1800; }));
  ASSERT_TRUE(seek_url_playback(player(), 1500));
  EXPECT_EQ(log_.count_containing("info|[Cast][url] 合并起播同步定位: current="), 1u);
  EXPECT_EQ(log_.count_containing("ms target=1500ms"), 1u);
  EXPECT_EQ(log_.count_containing("seek 诊断"), 0u);
  // The flag is spent: the same seek is performed.
  ASSERT_TRUE(seek_url_playback(player(), 1500));
  EXPECT_EQ(log_.count_containing("合并起播同步定位"), 1u);
  EXPECT_EQ(log_.count_containing("seek 诊断"), 1u);

  // A seek to 0 right after a load is performed: the merge needs at least 1 ms.
  ASSERT_TRUE(play_url(player(), media().ranged_url()));
  ASSERT_EQ(settled_state(), CastPlaybackState::playing);
  ASSERT_TRUE(seek_url_playback(player(), 0));
  EXPECT_EQ(log_.count_containing("合并起播同步定位"), 1u);
  EXPECT_EQ(log_.count_containing("target=0ms after="), 1u);
}

TEST_F(UrlPlayerTest, EndOfStreamIsFinishedUntilTheNextLoadEvenAfterAStop) {
  ASSERT_TRUE(play_url(player(), media().ranged_url()));
  ASSERT_EQ(settled_state(), CastPlaybackState::playing);
  ASSERT_TRUE(seek_url_playback(player(), 9600));
  ASSERT_TRUE(eventually([&] { return state() == CastPlaybackState::finished; }));
  const auto finished = url_playback_snapshot(player());
  EXPECT_EQ(finished.position_ms, -1);
  EXPECT_EQ(finished.duration_ms, -1);
  EXPECT_EQ(finished.buffered_ms, -1);
  ASSERT_TRUE(stop_url_playback(player()));
  EXPECT_EQ(state(), CastPlaybackState::finished);
  ASSERT_TRUE(play_url(player(), media().ranged_url()));
  EXPECT_NE(state(), CastPlaybackState::finished);
  EXPECT_EQ(settled_state(), CastPlaybackState::playing);
}

TEST_F(UrlPlayerTest, ASecondLoadStopsTheFirstAndItsErrorLastsUntilTheNext) {
  ASSERT_TRUE(play_url(player(), media().ranged_url()));
  ASSERT_EQ(settled_state(), CastPlaybackState::playing);
  ASSERT_TRUE(eventually([&] { return url_video_size(player()).has_value(); }));
  {
    std::lock_guard lock(player().video_target->mutex);
    ASSERT_TRUE(player().video_target->last_sample);
  }
  // A missing file: nothing of the first playback is left, and the failure shows.
  const std::string missing = media().ranged_url() + ".missing";
  ASSERT_TRUE(play_url(player(), missing));
  {
    std::lock_guard lock(player().video_target->mutex);
    EXPECT_FALSE(player().video_target->last_sample);
  }
  EXPECT_EQ(player().uri, missing);
  ASSERT_TRUE(eventually([&] { return state() == CastPlaybackState::failed; }));
  EXPECT_FALSE(url_video_size(player()));
  EXPECT_GE(log_.count_containing("error|[Cast][url] GStreamer 错误: Not Found ("), 1u);

  ASSERT_TRUE(play_url(player(), media().ranged_url()));
  EXPECT_EQ(settled_state(), CastPlaybackState::playing);
}

TEST_F(UrlPlayerTest, OnlyHttpAndHttpsAddressesArePlayed) {
  struct Case {
    std::string address;
    std::string error;
  };

  const std::vector<Case> cases{
      {"file:///etc/passwd", "不支持的媒体地址: file"},
      {"rtsp://127.0.0.1/live", "不支持的媒体地址: rtsp"},
      {"/tmp/clip.mp4", "不支持的媒体地址: "},
      {"fd://0", "不支持的媒体地址: fd"},
  };
  ASSERT_TRUE(play_url(player(), media().ranged_url()));
  ASSERT_EQ(settled_state(), CastPlaybackState::playing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto played = play_url(player(), c.address);
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error(), c.error);
  }
  // A refused address leaves the playback as it was.
  EXPECT_EQ(player().uri, media().ranged_url());
  EXPECT_EQ(state(), CastPlaybackState::playing);
  EXPECT_TRUE(play_url(player(), "HTTP" + media().ranged_url().substr(4)));
}

TEST_F(UrlPlayerTest, ABoundWindowShowsTheHeldPictureAtOnceAndThenEachNewOne) {
  receiver::testing::PresentTestWindow window(160, 120);
  if (window.id() == 0) {
    GTEST_SKIP() << "needs DISPLAY";
  }
  auto blank = [&] {
    for (auto colour : window.column(80, 120)) {
      if ((colour & 0xFFFFFF) != 0xFFFFFF) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(play_url(player(), media().ranged_url()));
  ASSERT_EQ(settled_state(), CastPlaybackState::playing);
  ASSERT_TRUE(pause_url_playback(player()));
  ASSERT_EQ(settled_state(), CastPlaybackState::paused);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(player().video_target->mutex);
    return player().video_target->last_sample != nullptr;
  }));
  ASSERT_TRUE(blank());
  bind_url_video_target(player(), window.id(), 160, 120);
  EXPECT_FALSE(blank()) << "the held picture is drawn by the bind itself";

  ASSERT_TRUE(resume_url_playback(player()));
  ASSERT_TRUE(eventually([&] { return log_.count_containing("[Cast][url] draw #") > 0; }));
  EXPECT_EQ(log_.count_containing("surface=160x120 frame=320x240 drawn=true"), 1u);

  bind_url_video_target(player(), std::nullopt, 0, 0);
  std::lock_guard lock(player().video_target->mutex);
  EXPECT_FALSE(player().video_target->window);
  EXPECT_FALSE(player().video_target->last_sample);
}

TEST_F(UrlPlayerTest, BuildsAndReleasesLeaveNoThreadBehind) {
  player_.reset();
  ASSERT_EQ(velmora::testing::threads_named_after_join("cast-url-bus"), 0u);
  // Threads of earlier tests' pipelines may still be ending: none may be added, some may go.
  const std::size_t baseline = velmora::testing::thread_names().size();
  for (int i = 0; i < 20; ++i) {
    auto built = build_url_player();
    ASSERT_TRUE(built) << built.error();
    EXPECT_TRUE(eventually([] { return velmora::testing::threads_named("cast-url-bus") == 1; }));
  }
  EXPECT_LE(velmora::testing::thread_count_after_join(baseline), baseline);
  EXPECT_EQ(velmora::testing::threads_named_after_join("cast-url-bus"), 0u);
}

// Run by the next test in a copy of this program with CAST_SEEK_FAKE set to the empty text.
TEST_F(UrlPlayerTest, DISABLED_SeekTestModeSendsEverythingToFakesinks) {
  ASSERT_NE(std::getenv("CAST_SEEK_FAKE"), nullptr);
  EXPECT_EQ(log_.count_containing("warning|[Cast][url] TEMP: CAST_SEEK_FAKE 模式（fakesink）"), 1u);
  for (const char* property : {"video-sink", "audio-sink"}) {
    GstElement* sink = nullptr;
    g_object_get(player().playbin.get(), property, &sink, nullptr);
    ASSERT_NE(sink, nullptr);
    EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(sink)), "fakesink") << property;
    gst_object_unref(sink);
  }
  EXPECT_TRUE(player().volume);
  ASSERT_TRUE(play_url(player(), media().ranged_url()));
  ASSERT_EQ(settled_state(), CastPlaybackState::playing);
  ASSERT_TRUE(seek_url_playback(player(), 4000));
  settled_state();
  EXPECT_GE(position(), 4000);
  EXPECT_FALSE(url_video_size(player())) << "no picture reaches the appsink";
}

TEST(UrlPlayerSeekTestMode, AnEmptyCastSeekFakeSelectsFakesinks) {
  auto self = base::current_exe();
  ASSERT_TRUE(self) << self.error();
  base::ProcessSpec child;
  child.argv = {self->string(), "--gtest_also_run_disabled_tests",
                "--gtest_filter=UrlPlayerTest.DISABLED_SeekTestModeSendsEverythingToFakesinks"};
  child.env = {{"CAST_SEEK_FAKE", ""}};
  child.stdout_mode = base::Stdio::capture;
  auto finished = base::run(child, std::chrono::seconds(60));
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->status.shell_code(), 0) << finished->out;
  EXPECT_NE(finished->out.find("[  PASSED  ] 1 test"), std::string::npos) << finished->out;
}

}  // namespace
}  // namespace velmora::cast
