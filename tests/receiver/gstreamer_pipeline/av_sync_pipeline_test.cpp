// Media input on real pipelines (the PulseAudio environment is threads_test.cpp's, in the same
// binary): frames stamped on the anchor, the key-frame request on the phone's control queue,
// the AAC configuration with audio reaching the sink and how long released audio takes to get
// there, the cast receiver's codec switches and the decoded size read-back.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "direct_stream/log_lines.h"
#include "receiver/control/control_queue.h"
#include "receiver/gstreamer_pipeline/av_sync.h"
#include "receiver/gstreamer_pipeline/pipeline.h"
#include "receiver/session.h"
#include "receiver/support/media_streams.h"

namespace velmora::receiver {
namespace {

using namespace std::chrono_literals;
using velmora::testing::LogLines;

ReceiverPipelinePtr started() {
  auto built = build_receiver_pipeline();
  EXPECT_TRUE(built) << built.error();
  if (!built) {
    return nullptr;
  }
  EXPECT_TRUE((*built)->start_receiver_pipelines());
  return *built;
}

const std::vector<testing::H264Frame>& h264_frames() {
  static const auto frames = [] {
    // Six frames pushed at once stay within the catch-up limit (350 ms + 5 x 33 ms).
    auto made = testing::make_h264_stream({.width = 640, .height = 360, .frames = 6});
    EXPECT_TRUE(made) << made.error();
    return made ? *made : std::vector<testing::H264Frame>{};
  }();
  return frames;
}

// The time stamps of the buffers leaving video_src.
class PtsRecorder {
public:
  explicit PtsRecorder(GstElement* element) {
    base::GstPtr<GstPad> pad(gst_element_get_static_pad(element, "src"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &PtsRecorder::on_buffer, this, nullptr);
  }

  std::vector<std::uint64_t> await(std::size_t wanted) {
    std::unique_lock lock(mutex_);
    grown_.wait_for(lock, 20s, [&] { return pts_.size() >= wanted; });
    return pts_;
  }

private:
  static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<PtsRecorder*>(data);
    {
      std::lock_guard lock(self->mutex_);
      self->pts_.push_back(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
    }
    self->grown_.notify_all();
    return GST_PAD_PROBE_OK;
  }

  std::mutex mutex_;
  std::condition_variable grown_;
  std::vector<std::uint64_t> pts_;
};

// Waits for `done` to hold, looking every 10 ms, for at most 20 s.
template <class Condition>
bool eventually(Condition done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

std::string caps_of(GstElement* appsrc) {
  GstCaps* caps = nullptr;
  g_object_get(appsrc, "caps", &caps, nullptr);
  base::GstCapsPtr held(caps);
  base::GCharPtr text(caps != nullptr ? gst_caps_to_string(caps) : nullptr);
  return text ? text.get() : "";
}

// The element behind `element`'s "src" pad.
base::GstPtr<GstElement> peer_of(GstElement* element) {
  base::GstPtr<GstPad> src(gst_element_get_static_pad(element, "src"));
  base::GstPtr<GstPad> peer(src ? gst_pad_get_peer(src.get()) : nullptr);
  return base::GstPtr<GstElement>(peer ? gst_pad_get_parent_element(peer.get()) : nullptr);
}

TEST(MediaInputPipeline, FramesLandOnTheAnchor350MsAheadAndTheSizeIsReadBack) {
  LogLines lines;
  ASSERT_FALSE(h264_frames().empty());
  auto p = started();
  ASSERT_TRUE(p);
  PtsRecorder stamps(p->video_src.get());
  EXPECT_FALSE(read_video_dimensions(*p));

  const std::uint64_t before_ns = gst_clock_get_time(p->clock.get()) / 1000 * 1000;
  const auto& frames = h264_frames();
  p->push_video_frame(frames[0].data, 5'000'000 + frames[0].pts_us, frames[0].key_frame);
  const std::uint64_t after_ns = gst_clock_get_time(p->clock.get());
  for (std::size_t i = 1; i < frames.size(); ++i) {
    p->push_video_frame(frames[i].data, 5'000'000 + frames[i].pts_us, frames[i].key_frame);
  }
  const auto pts = stamps.await(frames.size());
  ASSERT_EQ(pts.size(), frames.size());
  EXPECT_GE(pts[0], before_ns + 350'000'000);
  EXPECT_LE(pts[0], after_ns + 350'000'000);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(pts[i] - pts[0], (frames[i].pts_us - frames[0].pts_us) * 1000) << i;
  }
  EXPECT_EQ(p->video_pushed_count.load(), frames.size());
  EXPECT_EQ(lines.count("[Pontiro Receiver] video frames pushed to GStreamer: 1"), 1u);

  ASSERT_TRUE(eventually([&] {
    const auto size = read_video_dimensions(*p);
    return size && size->decoded_frames >= frames.size();
  }));
  const auto size = read_video_dimensions(*p);
  EXPECT_EQ(size->width, 640u);
  EXPECT_EQ(size->height, 360u);
  ASSERT_TRUE(p->stop_receiver_pipelines());

  // A stopped pipeline refuses the push; the frame is logged and gone.
  p->push_video_frame(frames[1].data, 5'000'000 + frames.back().pts_us + 33'333, false);
  EXPECT_EQ(lines.count("[Pontiro Receiver] GStreamer video push failed: Flushing"), 1u);
  EXPECT_EQ(p->video_pushed_count.load(), frames.size());
}

TEST(MediaInputPipeline, CatchUpAsksThePhoneOnceAndAFlaggedKeyFrameResumes) {
  LogLines lines;
  ASSERT_FALSE(h264_frames().empty());
  const auto& key = h264_frames()[0];
  const auto& delta = h264_frames()[1];
  ASSERT_TRUE(key.key_frame);
  ASSERT_FALSE(delta.key_frame);
  auto p = started();
  ASSERT_TRUE(p);
  auto session = make_receiver_session();
  ControlQueue queue = make_control_queue();
  {
    auto guard = session->lock();
    ASSERT_TRUE(guard);
    (*guard)->control_tx = queue.sender;
  }
  p->set_control_link(session);

  p->push_video_frame(key.data, 0, true);
  p->push_video_frame(delta.data, 1'000'000, false);  // 1 s ahead of the anchor
  EXPECT_EQ(queue.receiver.try_receive(), "REQUEST_KEYFRAME|reason=av_sync_or_catchup");
  EXPECT_EQ(queue.receiver.try_receive(), std::nullopt);
  EXPECT_TRUE(p->awaiting_keyframe.load());
  EXPECT_EQ(lines.count("[Pontiro Receiver] 已向手机请求关键帧（av_sync_or_catchup）"), 1u);

  // The IDR opens with an access unit delimiter: only the sender's mark makes it a key frame.
  p->push_video_frame(delta.data, 1'033'000, false);
  p->push_video_frame(key.data, 1'066'000, false);
  EXPECT_EQ(p->video_pushed_count.load(), 1u);
  p->push_video_frame(key.data, 1'100'000, true);
  EXPECT_EQ(p->video_pushed_count.load(), 2u);
  EXPECT_EQ(lines.count("[Pontiro Receiver] 收到关键帧，视频恢复入队"), 1u);

  // A second catch-up within 5 s waits for a key frame without asking again.
  p->push_video_frame(delta.data, 3'000'000, false);
  EXPECT_TRUE(p->awaiting_keyframe.load());
  EXPECT_EQ(queue.receiver.try_receive(), std::nullopt);
  EXPECT_EQ(lines.count("超过上限，清空呈现队列并跳到下一个关键帧"), 2u);

  // A start forgets the wait and the anchor.
  ASSERT_TRUE(p->start_receiver_pipelines());
  EXPECT_FALSE(p->awaiting_keyframe.load());
  p->push_video_frame(delta.data, 9'000'000, false);
  EXPECT_EQ(p->video_pushed_count.load(), 3u);
  ASSERT_TRUE(p->stop_receiver_pipelines());
}

TEST(MediaInputPipeline, ThePhonesAacConfigurationThenFramesReachTheSink) {
  LogLines lines;
  auto aac = testing::make_aac_stream({.frames = 72});
  ASSERT_TRUE(aac) << aac.error();
  auto p = started();
  ASSERT_TRUE(p);

  // The phone always means 48 kHz stereo, whatever the blob says (this one: 44.1 kHz mono).
  const std::vector<std::uint8_t> mono_44k{0x12, 0x08};
  for (const auto& config : {mono_44k, aac->config}) {
    p->push_audio_frame(config, 0, true);
    const std::string caps = caps_of(p->audio_src.get());
    EXPECT_TRUE(caps.starts_with("audio/mpeg, mpegversion=(int)4, stream-format=(string)raw, "
                                 "rate=(int)48000, channels=(int)2, codec_data=(buffer)"))
        << caps;
  }
  EXPECT_EQ(lines.count("[Pontiro Receiver] AAC appsrc configured: 2 bytes"), 2u);
  {
    std::lock_guard lock(p->audio_input_queue->mutex);
    EXPECT_EQ(p->audio_input_queue->queue.frames_received, 0u);
  }

  // Audio waits for the first video frame's anchor; then it is fed in batches that stay within
  // the queue's 850 ms, each once the one before has been released.
  constexpr std::uint64_t kSenderStartUs = 7'000'000;
  const std::size_t batch = 36;
  for (std::size_t i = 0; i < batch; ++i) {
    p->push_audio_frame(aac->frames[i].data, kSenderStartUs + aac->frames[i].pts_us, false);
  }
  EXPECT_EQ(p->audio_pushed_count->load(), 0u);
  p->push_video_frame(h264_frames()[0].data, kSenderStartUs, true);
  ASSERT_TRUE(eventually([&] { return p->audio_pushed_count->load() >= batch; }));
  for (std::size_t i = batch; i < aac->frames.size(); ++i) {
    p->push_audio_frame(aac->frames[i].data, kSenderStartUs + aac->frames[i].pts_us, false);
  }
  ASSERT_TRUE(eventually([&] { return p->audio_pushed_count->load() >= aac->frames.size(); }));
  EXPECT_EQ(lines.count("[Pontiro Receiver] audio frames pushed to GStreamer: 50"), 1u);
  EXPECT_TRUE(lines.await("[Pontiro Receiver] audio buffers reached sink: 50", 1, 20s));
  // Decoded buffers keep the sender's time stamps, so the sink matches their releases.
  EXPECT_TRUE(lines.await("[Pontiro Receiver] audio path delay (release→sink): avg ", 1, 20s));
  EXPECT_EQ(lines.count("[Pontiro Receiver] audio frames decoded by GStreamer: 1"), 1u);
  ASSERT_TRUE(p->stop_receiver_pipelines());
}

TEST(MediaInputPipeline, CastCodecSwitchesShapeTheHeadOfTheAudioBranch) {
  LogLines lines;
  const std::vector<std::uint8_t> aac_config{0x11, 0x90};
  const std::vector<std::uint8_t> alac_cookie(36, 0x01);

  auto aac_only = build_receiver_pipeline();
  ASSERT_TRUE(aac_only);
  ReceiverPipeline& a = **aac_only;
  configure_aac_audio(a, aac_config, 44100, 1);
  EXPECT_EQ(peer_of(a.audio_src.get()).get(), a.aacparse.get());
  EXPECT_EQ(peer_of(a.aacparse.get()).get(), a.decodebin.get());
  EXPECT_TRUE(caps_of(a.audio_src.get())
                  .starts_with("audio/mpeg, mpegversion=(int)4, stream-format=(string)raw, "
                               "rate=(int)44100, channels=(int)1, codec_data=(buffer)1190"));
  EXPECT_EQ(lines.count("[Pontiro Receiver] AAC appsrc configured (cast): rate=44100 channels=1 "
                        "config=2 bytes"),
            1u);
  EXPECT_EQ(lines.count("ALAC 直连"), 0u);

  auto switched = build_receiver_pipeline();
  ASSERT_TRUE(switched);
  ReceiverPipeline& s = **switched;
  configure_alac_audio(s, alac_cookie, 44100, 2);
  EXPECT_EQ(peer_of(s.audio_src.get()).get(), s.decodebin.get());
  EXPECT_EQ(peer_of(s.aacparse.get()).get(), nullptr);
  EXPECT_TRUE(caps_of(s.audio_src.get())
                  .starts_with("audio/x-alac, rate=(int)44100, channels=(int)2, codec_data="));
  EXPECT_EQ(lines.count("[Pontiro Receiver] cast 音频链切换为 ALAC 直连（绕过 aacparse）"), 1u);
  EXPECT_EQ(lines.count("[Pontiro Receiver] ALAC appsrc configured (cast): rate=44100 channels=2 "
                        "cookie=36 bytes"),
            1u);
  // AAC after ALAC: decodebin decodes it itself and aacparse stays out.
  configure_aac_audio(s, aac_config, 48000, 2);
  EXPECT_EQ(peer_of(s.audio_src.get()).get(), s.decodebin.get());
  EXPECT_EQ(peer_of(s.aacparse.get()).get(), nullptr);
  EXPECT_TRUE(caps_of(s.audio_src.get()).starts_with("audio/mpeg, mpegversion=(int)4"));
  // ALAC once more: unlinked and linked straight again.
  configure_alac_audio(s, alac_cookie, 44100, 2);
  EXPECT_EQ(peer_of(s.audio_src.get()).get(), s.decodebin.get());
}

// The average of every "audio path delay" line, in milliseconds.
std::vector<int> logged_delays_ms(const LogLines& lines) {
  const std::string tag = "[Pontiro Receiver] audio path delay (release→sink): avg ";
  std::vector<int> delays;
  for (const auto& line : lines.containing(tag)) {
    delays.push_back(std::stoi(line.text.substr(tag.size())));
  }
  return delays;
}

// Regression: the sink held the streaming thread while the sound server started its stream, and
// every frame released meanwhile waited in front of it for the rest of the session (1.3 s).
TEST(MediaInputPipeline, ReleasedAudioReachesTheSinkAtOnceFromTheFirstFrameOn) {
  LogLines lines;
  constexpr std::size_t kFrames = 300;  // 6.4 s, six delay lines
  auto aac = testing::make_aac_stream({.frames = kFrames});
  ASSERT_TRUE(aac) << aac.error();
  auto p = started();
  ASSERT_TRUE(p);
  p->push_audio_frame(aac->config, 0, true);

  // A phone whose sound starts with its picture: each frame arrives a little ahead of its release.
  constexpr std::uint64_t kSenderStartUs = 3'000'000;
  constexpr std::size_t kAhead = 8;
  p->push_video_frame(h264_frames()[0].data, kSenderStartUs, true);
  for (std::size_t i = 0; i < kFrames; ++i) {
    if (i >= kAhead) {
      ASSERT_TRUE(eventually([&] { return p->audio_pushed_count->load() > i - kAhead; })) << i;
    }
    p->push_audio_frame(aac->frames[i].data, kSenderStartUs + aac->frames[i].pts_us, false);
  }
  ASSERT_TRUE(eventually([&] { return p->audio_rendered_count->load() >= kFrames; }));
  ASSERT_TRUE(lines.await("[Pontiro Receiver] audio path delay (release→sink): avg ", 6, 20s));

  // Nothing lost on the way, and every average is the decoder's cost, not a backlog.
  EXPECT_EQ(p->audio_pushed_count->load(), kFrames);
  EXPECT_EQ(lines.count("[Pontiro Receiver] audio frames decoded by GStreamer: 300"), 1u);
  EXPECT_EQ(p->audio_rendered_count->load(), kFrames);
  for (const int delay_ms : logged_delays_ms(lines)) {
    EXPECT_LT(delay_ms, 250);
  }
  ASSERT_TRUE(p->stop_receiver_pipelines());
}

}  // namespace
}  // namespace velmora::receiver
