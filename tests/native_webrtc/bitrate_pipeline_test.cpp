// The tiered backoff on a running x264enc: applied from the streaming thread halfway through,
// the bytes the encoder puts out per second of stream time follow the lower bitrate.
#include <map>
#include <mutex>
#include <optional>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "native_webrtc/bitrate.h"
#include "native_webrtc/gst_test_support.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {
namespace {

constexpr GstClockTime kBackoffAt = 4 * GST_SECOND;

struct BackoffRun {
  NativeWebRTCState* state = nullptr;
  GstElement* pipeline = nullptr;
  std::mutex mutex;
  std::optional<json::Value> record;
  bool applied = false;
  // Encoded bytes by whole second of stream time, counted from the first encoded frame (the
  // encoder shifts its timestamps by a constant offset).
  std::map<GstClockTime, std::uint64_t> bytes_per_second;
  std::optional<GstClockTime> first_pts;
};

GstPadProbeReturn apply_halfway(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  auto* run = static_cast<BackoffRun*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  std::lock_guard lock(run->mutex);
  if (!run->applied && GST_BUFFER_PTS(buffer) >= kBackoffAt) {
    run->applied = true;
    run->record =
        apply_tiered_bitrate_backoff(*run->state, run->pipeline, "rtp_output_queue_overrun");
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn count_encoded(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  auto* run = static_cast<BackoffRun*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  std::lock_guard lock(run->mutex);
  if (!run->first_pts) {
    run->first_pts = GST_BUFFER_PTS(buffer);
  }
  auto second = (GST_BUFFER_PTS(buffer) - *run->first_pts) / GST_SECOND;
  run->bytes_per_second[second] += gst_buffer_get_size(buffer);
  return GST_PAD_PROBE_OK;
}

double kbps_over(const BackoffRun& run, GstClockTime first_second, GstClockTime end_second) {
  std::uint64_t bytes = 0;
  for (auto s = first_second; s < end_second; ++s) {
    auto found = run.bytes_per_second.find(s);
    bytes += found != run.bytes_per_second.end() ? found->second : 0;
  }
  return static_cast<double>(bytes) * 8 / 1000 / static_cast<double>(end_second - first_second);
}

TEST(BitrateBackoffOnAPipeline, TheEncodedRateFollowsTheLowerBitrate) {
  ASSERT_TRUE(velmora::testing::start_sender_gstreamer());
  NativeWebRTCState state{StateDeps{}};
  reset_bitrate_adaptation(state, 6000, 6000, 320, 240, 320, 240, 6000);
  base::GErrorPtr error;
  // Noise: the encoder spends its whole budget on every frame.
  base::GstPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(
      "videotestsrc num-buffers=270 pattern=snow ! "
      "video/x-raw,width=320,height=240,framerate=30/1 ! "
      "x264enc name=selected_encoder bitrate=6000 speed-preset=ultrafast tune=zerolatency "
      "key-int-max=30 ! fakesink sync=false",
      base::out_ptr(error)))));
  ASSERT_TRUE(pipeline && !error);
  BackoffRun run;
  run.state = &state;
  run.pipeline = pipeline.get();
  base::GstPtr<GstElement> encoder(
      gst_bin_get_by_name(GST_BIN(pipeline.get()), "selected_encoder"));
  base::GstPtr<GstPad> sink(gst_element_get_static_pad(encoder.get(), "sink"));
  base::GstPtr<GstPad> src(gst_element_get_static_pad(encoder.get(), "src"));
  gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, apply_halfway, &run, nullptr);
  gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, count_encoded, &run, nullptr);

  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  base::GstBusPtr bus(gst_element_get_bus(pipeline.get()));
  base::GstMessagePtr end(
      gst_bus_timed_pop_filtered(bus.get(), 120 * GST_SECOND,
                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  ASSERT_TRUE(end);
  ASSERT_EQ(GST_MESSAGE_TYPE(end.get()), GST_MESSAGE_EOS);

  ASSERT_TRUE(run.record.has_value());
  EXPECT_EQ((*run.record)["current_bitrate_kbps"], 6000);
  EXPECT_EQ((*run.record)["new_bitrate_kbps"], 3900);
  EXPECT_EQ((*run.record)["bitrate_updated"], true);
  guint bitrate = 0;
  g_object_get(encoder.get(), "bitrate", &bitrate, nullptr);
  EXPECT_EQ(bitrate, 3900u);

  // Two seconds before the change against two seconds after the encoder settled.
  double before = kbps_over(run, 2, 4);
  double after = kbps_over(run, 6, 8);
  EXPECT_NEAR(before, 6000, 6000 * 0.2);
  EXPECT_NEAR(after, 3900, 3900 * 0.2);
  EXPECT_LT(after, before * 0.8);
}

}  // namespace
}  // namespace velmora::native_webrtc
