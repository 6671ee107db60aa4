#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "direct_stream/encoder_bitrate.h"
#include "direct_stream/pipeline_test_support.h"
#include "fakes/captured_log.h"

namespace velmora::direct_stream {
namespace {

using namespace std::chrono_literals;
using velmora::testing::wait_until;

// A live x264 pipeline whose only key frames are the first and the forced ones.
constexpr const char* kLiveEncoder =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! "
    "x264enc name=video_enc tune=zerolatency speed-preset=ultrafast bitrate=2500 "
    "key-int-max=100000 ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au ! "
    "appsink name=sink sync=false";

class EncoderThread : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(testing::start_sender_gstreamer()); }

  void TearDown() override {
    stop_flag_->store(true);
    thread_.reset();
    if (pipeline_) {
      gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
  }

  void build(const char* description) {
    base::GErrorPtr error;
    pipeline_.reset(gst_parse_launch(description, base::out_ptr(error)));
    ASSERT_TRUE(pipeline_) << base::error_text(error, "no pipeline");
    gst_object_ref_sink(pipeline_.get());
    encoder_.reset(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "video_enc"));
    ASSERT_TRUE(encoder_);
    g_signal_connect(encoder_.get(), "notify::bitrate",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) {
                       static_cast<std::atomic<int>*>(count)->fetch_add(1);
                     }),
                     &bitrate_notifications_);
    base::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "sink"));
    if (sink) {
      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = [](GstAppSink* appsink, gpointer self) {
        base::GstSamplePtr sample(gst_app_sink_pull_sample(appsink));
        auto* test = static_cast<EncoderThread*>(self);
        test->frames_.fetch_add(1);
        if (!GST_BUFFER_FLAG_IS_SET(gst_sample_get_buffer(sample.get()),
                                    GST_BUFFER_FLAG_DELTA_UNIT)) {
          test->last_key_at_.store(std::chrono::steady_clock::now().time_since_epoch().count());
          test->key_frames_.fetch_add(1);
        }
        return GST_FLOW_OK;
      };
      gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);
    }
  }

  void start_loop() {
    EncoderBitrateInputs inputs;
    inputs.bitrate_kbps = bitrate_;
    inputs.keyframe_requested = keyframe_;
    inputs.stop_flag = stop_flag_;
    inputs.pipeline = std::make_unique<WeakObjectRef>(pipeline_.get());
    inputs.encoder.reset(GST_ELEMENT(gst_object_ref(encoder_.get())));
    thread_.emplace([this, inputs = std::move(inputs)]() mutable {
      adjust_encoder_bitrate_loop(std::move(inputs));
      exited_.store(true);
    });
  }

  // The live pipeline playing and the thread past its first read of the cell.
  void start_playing() {
    build(kLiveEncoder);
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    start_loop();
    ASSERT_TRUE(next_round());
  }

  void set_cell(std::uint32_t kbps) { **bitrate_->lock() = kbps; }

  guint encoder_bitrate() {
    guint value = 0;
    g_object_get(encoder_.get(), "bitrate", &value, nullptr);
    return value;
  }

  // One more full round of the loop: a keyframe request it has taken.
  bool next_round() {
    keyframe_->store(true);
    return wait_until([this] { return !keyframe_->load(); });
  }

  velmora::testing::CapturedLog log_;
  std::shared_ptr<app::PoisonMutex<std::uint32_t>> bitrate_ =
      std::make_shared<app::PoisonMutex<std::uint32_t>>(2500);
  std::shared_ptr<std::atomic<bool>> keyframe_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  base::GstPtr<GstElement> pipeline_;
  base::GstPtr<GstElement> encoder_;
  std::atomic<int> bitrate_notifications_{0};
  std::atomic<int> frames_{0};
  std::atomic<int> key_frames_{0};
  std::atomic<std::int64_t> last_key_at_{0};
  std::atomic<bool> exited_{false};
  std::optional<std::jthread> thread_;
};

TEST_F(EncoderThread, BitrateChangesReachTheEncoderOnceAndZeroIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(start_playing());
  set_cell(1500);
  ASSERT_TRUE(wait_until([this] { return log_.count_containing("Adjusting bitrate") == 1; }));
  ASSERT_TRUE(next_round());  // the line comes before the property is set
  EXPECT_EQ(encoder_bitrate(), 1500u);
  set_cell(1500);
  ASSERT_TRUE(next_round());
  ASSERT_TRUE(next_round());
  set_cell(0);
  ASSERT_TRUE(next_round());
  ASSERT_TRUE(next_round());
  EXPECT_EQ(bitrate_notifications_.load(), 1);
  EXPECT_EQ(encoder_bitrate(), 1500u);
  EXPECT_EQ(log_.count_containing("Adjusting bitrate"), 1u);
  EXPECT_EQ(log_.find("Adjusting bitrate"),
            "info|pontiro-tcp | [ABR] Adjusting bitrate: 2500 -> 1500 kbps");
  EXPECT_FALSE(exited_.load());
}

TEST_F(EncoderThread, BitrateBeyondTheEncoderRangeIsClampedButLoggedAsAsked) {
  ASSERT_NO_FATAL_FAILURE(start_playing());
  set_cell(5000000);
  ASSERT_TRUE(wait_until([this] { return log_.count_containing("Adjusting bitrate") == 1; }));
  ASSERT_TRUE(next_round());  // the line comes before the property is set
  GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder_.get()), "bitrate");
  EXPECT_EQ(encoder_bitrate(), G_PARAM_SPEC_UINT(param)->maximum);
  EXPECT_EQ(log_.find("Adjusting bitrate"),
            "info|pontiro-tcp | [ABR] Adjusting bitrate: 2500 -> 5000000 kbps");
  EXPECT_EQ(**bitrate_->lock(), 5000000u);
}

TEST_F(EncoderThread, KeyframeRequestIsForcedAndASecondWithinASecondIsDropped) {
  build(kLiveEncoder);
  gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
  start_loop();
  ASSERT_TRUE(wait_until([this] { return frames_.load() >= 10; }));
  ASSERT_EQ(key_frames_.load(), 1);  // only the stream's first frame

  const auto asked = std::chrono::steady_clock::now();
  keyframe_->store(true);
  ASSERT_TRUE(wait_until([this] { return key_frames_.load() == 2; }));
  const auto latency = std::chrono::steady_clock::time_point(
                           std::chrono::steady_clock::duration(last_key_at_.load())) -
                       asked;
  // One 200 ms polling period and a frame or two of the encoder; generous for a loaded host.
  EXPECT_LT(latency, 1000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(latency);
  RecordProperty(
      "keyframe_latency_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));

  keyframe_->store(true);
  ASSERT_TRUE(wait_until([this] { return log_.count_containing("dropped due to debounce") == 1; }));
  const int seen = frames_.load();
  ASSERT_TRUE(wait_until([&] { return frames_.load() >= seen + 10; }));
  EXPECT_EQ(key_frames_.load(), 2);
  EXPECT_EQ(log_.count_containing("Requesting keyframe (DownstreamForceKeyUnit)"), 1u);
  EXPECT_EQ(
      log_.find("dropped due to debounce"),
      "debug|pontiro-tcp-pipeline | [ABR] Keyframe request dropped due to debounce (<1000ms)");
}

// The ways the thread ends, each with the closing line.
TEST_F(EncoderThread, LeavesOnStopFlagOrPause) {
  enum class End { stop_flag, paused };
  for (End end : {End::stop_flag, End::paused}) {
    SCOPED_TRACE(static_cast<int>(end));
    exited_.store(false);
    stop_flag_->store(false);
    build(kLiveEncoder);
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    const auto exits_before = log_.count_containing("[ABR Monitor] Exited");
    start_loop();
    ASSERT_TRUE(next_round());
    ASSERT_FALSE(exited_.load());
    switch (end) {
    case End::stop_flag:
      stop_flag_->store(true);
      break;
    case End::paused:
      gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
      break;
    }
    ASSERT_TRUE(wait_until([this] { return exited_.load(); }));
    EXPECT_EQ(log_.count_containing("info|pontiro-tcp | [ABR Monitor] Exited"), exits_before + 1);
    thread_.reset();
    if (pipeline_) {
      gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
  }
}

// A streaming thread that keeps the encoder's stream lock, as one held by a paused sink does,
// holds up neither a forwarded keyframe request nor the loop's end; the key frame follows once
// buffers flow again.
TEST_F(EncoderThread, AForwardedKeyframeRequestWaitsForNoStreamingThread) {
  build(kLiveEncoder);
  gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
  ASSERT_TRUE(wait_until([this] { return frames_.load() >= 1; }));
  const int keys_before = key_frames_.load();
  base::GstPtr<GstPad> sink(gst_element_get_static_pad(encoder_.get(), "sink"));
  GST_PAD_STREAM_LOCK(sink.get());
  start_loop();
  const bool forwarded = next_round();
  const bool next = next_round();
  stop_flag_->store(true);
  const bool left = wait_until([this] { return exited_.load(); });
  GST_PAD_STREAM_UNLOCK(sink.get());
  EXPECT_TRUE(forwarded);
  EXPECT_TRUE(next) << "the loop waited on the stream lock";
  EXPECT_TRUE(left);
  EXPECT_EQ(log_.count_containing("Requesting keyframe (DownstreamForceKeyUnit)"), 1u);
  EXPECT_TRUE(wait_until([&] { return key_frames_.load() > keys_before; }));
}

// A pipeline still prerolling (nothing to preroll from an idle appsrc) is on its way to
// PLAYING: the thread stays and applies bitrate changes.
TEST_F(EncoderThread, PendingChangeToPlayingCountsAsPlaying) {
  build("appsrc name=src ! x264enc name=video_enc bitrate=2500 ! fakesink");
  ASSERT_EQ(gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);
  start_loop();
  ASSERT_TRUE(next_round());  // the thread has read the cell's first value
  set_cell(1800);
  ASSERT_TRUE(wait_until([this] { return log_.count_containing("Adjusting bitrate") == 1; }));
  ASSERT_TRUE(next_round());  // the line comes before the property is set
  EXPECT_EQ(encoder_bitrate(), 1800u);
  GstState current = GST_STATE_VOID_PENDING;
  GstState pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline_.get(), &current, &pending, 0);
  EXPECT_EQ(pending, GST_STATE_PLAYING);
  EXPECT_FALSE(exited_.load());
}

}  // namespace
}  // namespace velmora::direct_stream
