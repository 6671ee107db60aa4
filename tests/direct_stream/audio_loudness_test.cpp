#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "direct_stream/audio_loudness.h"
#include "direct_stream/audio_test_support.h"
#include "fakes/captured_log.h"

namespace velmora::direct_stream {
namespace {

std::vector<std::uint8_t> f32_bytes(const std::vector<float>& samples) {
  std::vector<std::uint8_t> out(samples.size() * 4);
  std::memcpy(out.data(), samples.data(), out.size());  // the build host is little-endian
  return out;
}

std::vector<std::uint8_t> s16_bytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> out(samples.size() * 2);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

std::vector<float> sine(double amplitude, std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // 1 kHz at 48 kHz: whole periods over 4800 samples.
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000));
  }
  return out;
}

TEST(PcmLoudness, LevelsOverWholeSamples) {
  std::vector<std::int16_t> half_sine_s16;
  for (float v : sine(0.5, 4800)) {
    half_sine_s16.push_back(static_cast<std::int16_t>(std::lround(v * 32768.0F)));
  }
  auto full_sine = f32_bytes(sine(1.0, 4800));
  auto with_tail = full_sine;
  with_tail.push_back(0x7f);  // a partial sample at the end is not counted

  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    PcmSampleFormat format;
    double rms;
    double peak;
  };

  const Case cases[] = {
      {"3 bytes of F32LE", {0x00, 0x00, 0x80}, PcmSampleFormat::f32le, -120.0, -120.0},
      {"1 byte of S16LE", {0x7f}, PcmSampleFormat::s16le, -120.0, -120.0},
      {"empty", {}, PcmSampleFormat::f32le, -120.0, -120.0},
      {"silence", std::vector<std::uint8_t>(4096, 0), PcmSampleFormat::s16le, -120.0, -120.0},
      {"full-scale sine", full_sine, PcmSampleFormat::f32le, -3.0103, 0.0},
      {"full-scale sine with a partial sample", with_tail, PcmSampleFormat::f32le, -3.0103, 0.0},
      {"half-scale sine in S16LE", s16_bytes(half_sine_s16), PcmSampleFormat::s16le, -9.0309,
       -6.0206},
      {"lowest S16 value", s16_bytes({-32768, 0}), PcmSampleFormat::s16le, -3.0103, 0.0},
      {"below the floor", f32_bytes({0.0000005F, -0.0000005F}), PcmSampleFormat::f32le, -120.0,
       -120.0},
  };
  for (const auto& c : cases) {
    auto level = pcm_loudness(c.data, c.format);
    EXPECT_NEAR(level.rms_dbfs, c.rms, 0.01) << c.name;
    EXPECT_NEAR(level.peak_dbfs, c.peak, 0.01) << c.name;
  }
}

// appsrc feeds the loudness sink directly, so the callback sees exactly the buffers pushed.
class LoudnessCallback : public ::testing::Test {
protected:
  static void SetUpTestSuite() { testing::init_gstreamer(); }

  void build(const std::string& caps) {
    pipeline_ = testing::launch("appsrc name=src caps=\"" + caps +
                                "\" format=time ! appsink name=audio_rms_sink sync=false "
                                "async=false drop=true max-buffers=8");
    ASSERT_TRUE(pipeline_);
    src_ = testing::child(pipeline_.get(), "src");
    auto sink = testing::child(pipeline_.get(), "audio_rms_sink");
    // Every buffer must reach the callback: block the source instead of dropping.
    g_object_set(src_.get(), "block", TRUE, "max-buffers", guint64{4}, nullptr);
    g_object_set(sink.get(), "drop", FALSE, nullptr);
    attach_pcm_loudness(sink.get(), stop_flag_, taps_);
    ASSERT_NE(gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  }

  void push(const std::vector<std::uint8_t>& bytes, int times = 1) {
    for (int i = 0; i < times; ++i) {
      GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
      ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src_.get()), buffer), GST_FLOW_OK);
    }
  }

  // Ends the stream and waits until the sink has handled everything before it.
  void finish() {
    gst_app_src_end_of_stream(GST_APP_SRC(src_.get()));
    base::GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
    base::GstMessagePtr message(gst_bus_timed_pop_filtered(
        bus.get(), 20 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    ASSERT_TRUE(message);
    EXPECT_EQ(GST_MESSAGE_TYPE(message.get()), GST_MESSAGE_EOS);
  }

  void TearDown() override {
    if (pipeline_) {
      gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
  }

  std::shared_ptr<std::atomic<bool>> stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> taps_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  base::GstPtr<GstElement> pipeline_;
  base::GstPtr<GstElement> src_;
};

TEST_F(LoudnessCallback, LogsTheFirstTapAndEveryThreeHundredth) {
  velmora::testing::CapturedLog log;
  build("audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved");
  push(f32_bytes(sine(1.0, 4800)));
  push(f32_bytes(std::vector<float>(960, 0.0F)), 600);
  finish();
  EXPECT_EQ(taps_->load(), 601u);
  EXPECT_EQ(log.records(),
            (std::vector<std::string>{
                "info|pontiro-tcp | [GStreamer] 编码前 PCM 首帧响度: rms=-3.0dBFS peak=0.0dBFS",
                "info|pontiro-tcp | [GStreamer] 编码前 PCM 响度: rms=-120.0dBFS "
                "peak=-120.0dBFS (300 taps)",
                "info|pontiro-tcp | [GStreamer] 编码前 PCM 响度: rms=-120.0dBFS "
                "peak=-120.0dBFS (600 taps)"}));
}

// The same bytes read as 16-bit integers unless the caps say another format.
TEST_F(LoudnessCallback, ReadsTheFormatFromTheCaps) {
  struct Case {
    const char* caps;
    const char* line;
  };

  // Two samples 0x4000 are 0.5 each as S16 and, read together as one float, about 2.0.
  const Case cases[] = {
      {"audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved",
       "rms=-6.0dBFS peak=-6.0dBFS"},
      {"audio/x-raw,rate=48000,channels=2", "rms=-6.0dBFS peak=-6.0dBFS"},
      {"audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved",
       "rms=6.0dBFS peak=6.0dBFS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caps);
    TearDown();
    taps_->store(0);
    velmora::testing::CapturedLog log;
    build(c.caps);
    push({0x00, 0x40, 0x00, 0x40});
    finish();
    EXPECT_NE(log.find("首帧响度").find(c.line), std::string::npos) << log.find("首帧响度");
  }
}

TEST_F(LoudnessCallback, AnswersFlushingOnceStopped) {
  velmora::testing::CapturedLog log;
  build("audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved");
  stop_flag_->store(true);
  push({0x00, 0x40, 0x00, 0x40});
  base::GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
  // Flushing stops the source's task without an error, and nothing is measured.
  gst_app_src_end_of_stream(GST_APP_SRC(src_.get()));
  base::GstMessagePtr message(gst_bus_timed_pop_filtered(
      bus.get(), GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  EXPECT_FALSE(message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR);
  EXPECT_EQ(taps_->load(), 0u);
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
}  // namespace velmora::direct_stream
