// The pipeline on real GStreamer under Xvfb: gdiscreencapsrc, x264enc and, with a sound
// server, the loopback audio branch; a test consumer takes the frames off the handles' queues.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "base/process.h"
#include "direct_stream/pipeline.h"
#include "direct_stream/pipeline_test_support.h"
#include "direct_stream/tv_control.h"
#include "fakes/captured_log.h"
#include "fakes/temp_folder.h"
#include "fakes/thread_names.h"

namespace velmora::direct_stream {
namespace {

using velmora::testing::wait_until;

// NAL unit types of an Annex-B access unit, in order.
std::vector<int> nal_types(const std::vector<std::uint8_t>& au) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      types.push_back(au[i + 3] & 0x1f);
      i += 3;
    }
  }
  return types;
}

class DirectPipelineRun : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(testing::start_sender_gstreamer()); }

  void TearDown() override {
    if (pipeline_) {
      EXPECT_TRUE(pipeline_->stop());
    }
  }

  // One 1920 x 1080 monitor, as the test display has.
  class TestDesktop : public capture::Capture {
  public:
    std::expected<std::vector<capture::MonitorInfo>, std::string> list_monitors() override {
      return std::vector<capture::MonitorInfo>{{1, 0, 0, 1920, 1080}};
    }

    std::expected<std::vector<capture::WindowInfo>, std::string> list_windows() override {
      return std::vector<capture::WindowInfo>{};
    }
  };

  // A host whose graphics verdict is clean, whatever this machine's is. The geometry gets the
  // test display's monitor from the test: on a loaded machine the server's RandR answer has
  // been seen to fail, which turns the fit into a plain scale to the output size.
  static DirectPipelineHost clean_host() {
    DirectPipelineHost host = default_pipeline_host();
    host.graphics_risk_reason = [] {
      return std::optional<std::string>();
    };
    host.capture = std::make_shared<TestDesktop>();
    return host;
  }

  std::expected<DirectPipelineOwner, std::string>
  build(std::uint32_t width,
        std::uint32_t height,
        bool with_audio,
        std::optional<std::string> capture_mode = {},
        std::optional<std::string> encoder = {}) {
    DirectPipelineInputs in;
    in.video = new_video_channel_handle("127.0.0.1", 9);
    video_frames_ = open_video_queue(in.video, io_);
    if (with_audio) {
      in.audio = new_audio_channel_handle("127.0.0.1", 9);
      audio_frames_ = open_audio_queue(*in.audio, io_);
      audio_running_ = in.audio->running;
    }
    in.capture = &capture_;
    in.width = width;
    in.height = height;
    in.fps = 30;
    in.bitrate_kbps = 2500;
    rate_ = new_abr_shared_state(width, height, 30, 2500);
    in.rate_record = rate_;
    in.stats = new_session_stats("unknown", with_audio);
    in.capture_mode = std::move(capture_mode);
    in.encoder = std::move(encoder);
    return create_direct_pipeline(std::move(in), clean_host());
  }

  void start(std::uint32_t width, std::uint32_t height, bool with_audio) {
    auto built = build(width, height, with_audio);
    ASSERT_TRUE(built) << built.error();
    pipeline_ = std::move(*built);
    auto started = pipeline_->start();
    ASSERT_TRUE(started) << started.error();
  }

  std::vector<QueuedVideoFrame> take_video(std::size_t count) {
    std::vector<QueuedVideoFrame> frames;
    wait_until([&] {
      while (auto frame = video_frames_.try_receive()) {
        frames.push_back(std::move(*frame));
      }
      return frames.size() >= count;
    });
    return frames;
  }

  boost::asio::io_context io_;
  records::MirrorConfig capture_;
  VideoFrameReceiver video_frames_;
  AudioFrameReceiver audio_frames_;
  ChannelRunningFlag audio_running_;
  AbrSharedState rate_;
  DirectPipelineOwner pipeline_;
};

TEST_F(DirectPipelineRun, At720pQueuesAnnexBAccessUnitsThatDecode) {
  velmora::testing::CapturedLog log;
  ASSERT_NO_FATAL_FAILURE(start(1280, 720, false));
  auto frames = take_video(45);
  ASSERT_GE(frames.size(), 45u);

  const auto first = nal_types(frames.front().data);
  EXPECT_TRUE(frames.front().keyframe);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), 9) << "access unit delimiter first";
  auto at = [&](int type) {
    return std::find(first.begin(), first.end(), type) - first.begin();
  };
  EXPECT_LT(at(7), at(8));
  EXPECT_LT(at(8), at(5));
  EXPECT_LT(at(5), static_cast<long>(first.size()));
  for (const auto& frame : frames) {
    EXPECT_EQ(nal_types(frame.data).front(), 9);
  }

  velmora::testing::TempFolder folder;
  std::string stream;
  for (const auto& frame : frames) {
    stream.append(frame.data.begin(), frame.data.end());
  }
  auto file = folder.write("capture.h264", stream);
  base::ProcessSpec probe;
  probe.argv = {"ffprobe",
                "-v",
                "error",
                "-f",
                "h264",
                "-count_frames",
                "-select_streams",
                "v:0",
                "-show_entries",
                "stream=codec_name,width,height,nb_read_frames",
                "-of",
                "default=noprint_wrappers=1",
                file.string()};
  probe.stdout_mode = base::Stdio::capture;
  probe.stderr_mode = base::Stdio::capture;
  auto child = base::Process::spawn(probe);
  ASSERT_TRUE(child) << child.error();
  auto done = child->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status.shell_code(), 0) << done->err;
  EXPECT_EQ(done->out, "codec_name=h264\nwidth=1280\nheight=720\nnb_read_frames=" +
                           std::to_string(frames.size()) + "\n")
      << done->err;
  EXPECT_EQ(log.count_containing("First VIDEO frame captured!"), 1u);
  EXPECT_EQ(log.count_containing("No audio producer provided, skipping audio pipeline callbacks."),
            1u);
}

TEST_F(DirectPipelineRun, StopEndsItsThreadsAndASecondStopDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(start(640, 360, false));
  ASSERT_FALSE(take_video(1).empty());
  EXPECT_EQ(velmora::testing::threads_named("pontiro-tcp-abr"), 1u);
  {
    velmora::testing::CapturedLog summary;
    EXPECT_TRUE(pipeline_->stop());
    // The session summary closes the stop: its first and last lines, 24 in all.
    std::vector<std::string> lines;
    for (const std::string& record : summary.records()) {
      if (record.starts_with("info|CastSummaryReport | ")) {
        lines.push_back(record);
      }
    }
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines.front(), "info|CastSummaryReport | === 镜像直投简报 (Summary Report) ===");
    EXPECT_EQ(lines.back(), "info|CastSummaryReport | " + std::string(40, '='));
  }
  EXPECT_EQ(velmora::testing::threads_named_after_join("pontiro-tcp-abr"), 0u);
  velmora::testing::CapturedLog log;
  EXPECT_TRUE(pipeline_->stop());
  EXPECT_TRUE(log.records().empty());
  while (video_frames_.try_receive()) {
  }
  pipeline_.reset();
}

// The television's keyframe request reaches the encoder: one key frame between the natural
// ones, and a second request within a second of the first gives none.
TEST_F(DirectPipelineRun, ATelevisionKeyframeRequestForcesOneKeyFrameOffTheCadence) {
  ASSERT_NO_FATAL_FAILURE(start(640, 360, false));
  // Counted where the requests reach the encoder: x264's scene cuts add key frames of their own
  // when other tests draw on the shared screen, so the frames alone cannot tell a repeat.
  // Shared with the probe, which may outlive this test body until the pipeline goes.
  auto forced_events = std::make_shared<std::atomic<int>>(0);
  base::GstPtr<GstElement> encoder(
      gst_bin_get_by_name(GST_BIN(gst_pipeline_of(*pipeline_)), "video_enc"));
  ASSERT_TRUE(encoder);
  base::GstPtr<GstPad> encoder_sink(gst_element_get_static_pad(encoder.get(), "sink"));
  gst_pad_add_probe(
      encoder_sink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer counter) {
        if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) {
          ++**static_cast<std::shared_ptr<std::atomic<int>>*>(counter);
        }
        return GST_PAD_PROBE_OK;
      },
      new std::shared_ptr<std::atomic<int>>(forced_events),
      [](gpointer counter) { delete static_cast<std::shared_ptr<std::atomic<int>>*>(counter); });
  auto [sender, receiver] = make_queue<std::string>(io_);
  auto stats = new_session_stats("unknown", false);
  const auto request = [&] {
    handle_tv_control_message("REQUEST_KEYFRAME|", rate_, *stats, sender);
    return std::chrono::steady_clock::now();
  };

  struct Seen {
    std::chrono::steady_clock::time_point at;
    std::uint64_t pts_us;
    bool keyframe;
  };

  std::vector<Seen> seen;
  // Takes frames as they come until `done` holds for what has been seen.
  const auto take_until = [&](const std::function<bool()>& done) {
    return wait_until([&] {
      while (auto frame = video_frames_.try_receive()) {
        // IDR units only: a scene cut on the shared test screen brings I frames that are
        // marked key as well, off the cadence.
        const auto types = nal_types(frame->data);
        seen.push_back({std::chrono::steady_clock::now(), frame->pts_us,
                        frame->keyframe && std::ranges::find(types, 5) != types.end()});
      }
      return done();
    });
  };
  const auto keys_after = [&](std::chrono::steady_clock::time_point from) {
    std::vector<Seen> keys;
    for (const Seen& s : seen) {
      if (s.keyframe && s.at > from) {
        keys.push_back(s);
      }
    }
    return keys;
  };
  const auto index_of = [&](const Seen& frame) {
    return std::ranges::find_if(seen, [&](const Seen& s) { return s.pts_us == frame.pts_us; }) -
           seen.begin();
  };
  // Counted in frames, not in time: under load the appsink delivers in bursts and drops when it
  // is full, so arrival times say little, and a dropped frame only shortens a count.
  constexpr long kGop = 30;  // one key frame a second at 30 fps
  const auto began = std::chrono::steady_clock::time_point();
  // The start may bring a key frame of its own: the cadence is read off the next two.
  ASSERT_TRUE(take_until([&] { return keys_after(began).size() >= 4; }));
  const std::vector<Seen> keys = keys_after(began);
  const std::vector<Seen> natural{keys[2], keys[3]};
  EXPECT_LE(index_of(natural[1]) - index_of(natural[0]), kGop);

  // A third of a group in, so that the forced key frame is plainly off the cadence.
  ASSERT_TRUE(take_until([&] { return std::ssize(seen) > index_of(natural[1]) + kGop / 3; }));
  const auto asked = request();
  const long seen_when_asked = std::ssize(seen);
  ASSERT_TRUE(take_until([&] { return !keys_after(asked).empty(); }));
  const Seen forced = keys_after(asked).front();
  EXPECT_LT(index_of(forced) - index_of(natural[1]), kGop - 3) << "not the cadence's own";
  // The frames already on their way when it was asked, and a few the encoder had in hand.
  EXPECT_LE(index_of(forced) - seen_when_asked, 10);

  // The repeat comes a few frames after the forced one, well within a second.
  ASSERT_TRUE(take_until([&] { return std::ssize(seen) > index_of(forced) + 6; }));
  const auto repeated = request();
  ASSERT_TRUE(take_until([&] { return std::ssize(seen) > index_of(forced) + kGop + 10; }));
  // The repeat never reached the encoder: one request in all.
  ASSERT_FALSE(keys_after(repeated).empty());
  EXPECT_EQ(forced_events->load(), 1) << "a key frame followed the repeat";
}

// The picture moves on the canvas; the encoded size stays. Xvfb's one monitor is 1920 x 1080.
TEST_F(DirectPipelineRun, CoverFitMovesTheCompositorPadNotTheOutputCaps) {
  ASSERT_NO_FATAL_FAILURE(start(1280, 1024, false));
  ASSERT_FALSE(take_video(1).empty());
  GstElement* bin = gst_pipeline_of(*pipeline_);
  ASSERT_NE(bin, nullptr);
  base::GstPtr<GstElement> compositor(gst_bin_get_by_name(GST_BIN(bin), "fit_comp"));
  base::GstPtr<GstPad> pad(gst_element_get_static_pad(compositor.get(), "sink_0"));
  ASSERT_TRUE(pad);
  auto placement = [&] {
    gint x = 0, y = 0, w = 0, h = 0;
    g_object_get(pad.get(), "xpos", &x, "ypos", &y, "width", &w, "height", &h, nullptr);
    return std::vector<int>{x, y, w, h};
  };
  auto caps_of = [&](const char* name) {
    base::GstPtr<GstElement> filter(gst_bin_get_by_name(GST_BIN(bin), name));
    GstCaps* caps = nullptr;
    g_object_get(filter.get(), "caps", &caps, nullptr);
    base::GstCapsPtr owned(caps);
    return base::take_string(gst_caps_to_string(caps));
  };
  EXPECT_EQ(placement(), (std::vector<int>{0, 152, 1280, 720}));

  pipeline_->set_fit_mode("cover");
  EXPECT_EQ(placement(), (std::vector<int>{-270, 0, 1820, 1024}));
  EXPECT_EQ(caps_of("precompose_scale_caps"), "video/x-raw, width=(int)1820, height=(int)1024");
  EXPECT_EQ(caps_of("fit_outcaps"), "video/x-raw, width=(int)1280, height=(int)1024");
  auto later = take_video(3);
  ASSERT_GE(later.size(), 3u);
}

TEST_F(DirectPipelineRun, MissingWindowsElementsFailTheBuildAndReleaseTheChannels) {
  struct Case {
    std::optional<std::string> capture_mode;
    std::optional<std::string> encoder;
    std::string message_start;
  };

  const Case cases[] = {
      {"d3d11", "mfh264enc", "Direct encoder mfh264enc is unavailable: "},
      {"gdi", "mfh264enc", "Direct encoder mfh264enc is unavailable: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message_start);
    auto built = build(1280, 720, true, c.capture_mode, c.encoder);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().rfind(c.message_start, 0), 0u) << built.error();
    EXPECT_FALSE(is_running(audio_running_));
  }
}

TEST_F(DirectPipelineRun, AudioFramesAreRawAacOnThe1024SampleTimeline) {
  if (std::getenv("VELMORA_NO_PULSE") != nullptr) {
    GTEST_SKIP() << "needs the test sound server";
  }
  velmora::testing::CapturedLog log;
  ASSERT_NO_FATAL_FAILURE(start(640, 360, true));
  std::vector<QueuedAudioFrame> frames;
  ASSERT_TRUE(wait_until([&] {
    while (auto frame = audio_frames_.try_receive()) {
      frames.push_back(std::move(*frame));
    }
    return frames.size() >= 20;
  }));
  for (std::size_t n = 0; n < frames.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(frames[n].pts_us - frames[0].pts_us, n * 1024000000ULL / 48000ULL);
    EXPECT_FALSE(frames[n].is_config);
    ASSERT_GE(frames[n].data.size(), 2u);
    EXPECT_FALSE(frames[n].data[0] == 0xFF && (frames[n].data[1] & 0xF0) == 0xF0) << "ADTS";
  }
  EXPECT_EQ(frames[3].pts_us - frames[0].pts_us, 64000u);
  EXPECT_EQ(log.count_containing("Audio appsink callbacks attached."), 1u);
  EXPECT_EQ(log.count_containing("Audio RMS probe attached."), 1u);
  EXPECT_EQ(velmora::testing::threads_named("pontiro-tcp-aud"), 1u);
}

// The sound server's output suspended mid-session: its monitor, the audio capture, delivers
// nothing more, and a live source takes the end-of-stream only between two buffers. The stop
// still ends, with its summary, and the sink is resumed whatever happened.
TEST_F(DirectPipelineRun, StopEndsWhileTheAudioCaptureDeliversNothing) {
  if (std::getenv("VELMORA_NO_PULSE") != nullptr) {
    GTEST_SKIP() << "needs the test sound server";
  }
  const auto pactl = [](const char* suspend) {
    base::ProcessSpec launch;
    launch.argv = {"pactl", "suspend-sink", "castsink", suspend};
    launch.stdout_mode = base::Stdio::capture;
    launch.stderr_mode = base::Stdio::capture;
    auto done = base::run(launch, std::chrono::seconds(10));
    return done && done->status.shell_code() == 0;
  };
  ASSERT_NO_FATAL_FAILURE(start(640, 360, true));
  ASSERT_TRUE(wait_until([&] { return audio_frames_.try_receive().has_value(); }));
  ASSERT_TRUE(pactl("1"));
  std::atomic<bool> stopped{false};
  velmora::testing::CapturedLog summary;
  std::jthread stopper([&] {
    EXPECT_TRUE(pipeline_->stop());
    stopped = true;
  });
  const bool in_bounds = wait_until([&] { return stopped.load(); });
  EXPECT_TRUE(pactl("0"));  // lets a stop that waits for the capture go on
  stopper.join();
  EXPECT_TRUE(in_bounds) << "the stop waited for the silent capture";
  EXPECT_EQ(summary.count_containing("CastSummaryReport | " + std::string(40, '=')), 1u);
}

}  // namespace
}  // namespace velmora::direct_stream
