#include <atomic>
#include <cstdint>
#include <string>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/gst_test_support.h"
#include "native_webrtc/probes.h"
#include "native_webrtc/state.h"
#include "native_webrtc/test_pipeline.h"

namespace velmora::native_webrtc {
namespace {

// Buffers and bytes seen by a probe of the test's own, buffer lists included.
struct Tally {
  std::atomic<std::uint64_t> buffers{0};
  std::atomic<std::uint64_t> bytes{0};
};

GstPadProbeReturn tally_probe(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  auto* tally = static_cast<Tally*>(data);
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
    tally->buffers += 1;
    tally->bytes += gst_buffer_get_size(buffer);
  } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
    tally->buffers += gst_buffer_list_length(list);
    tally->bytes += gst_buffer_list_calculate_size(list);
  }
  return GST_PAD_PROBE_OK;
}

void add_tally(GstElement* pipeline, const char* element, const char* pad_name, Tally& tally) {
  base::GstPtr<GstElement> found(gst_bin_get_by_name(GST_BIN(pipeline), element));
  ASSERT_TRUE(found) << element;
  base::GstPtr<GstPad> pad(gst_element_get_static_pad(found.get(), pad_name));
  gst_pad_add_probe(
      pad.get(),
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      tally_probe, &tally, nullptr);
}

class SenderProbes : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::start_sender_gstreamer()); }

  std::expected<void, std::string> attach(const char* element, const char* label) {
    return attach_sender_flow_probe(state_, pipeline_.get(), state_.sender_flow_counters, element,
                                    label);
  }

  SenderFlowSnapshot counted() {
    return take_sender_flow_snapshot(*state_.sender_flow_counters, state_.clock);
  }

  NativeWebRTCState state_{StateDeps{}};
  testing::TestPipeline pipeline_;
};

TEST_F(SenderProbes, CountExactTotalsOnAnEncodingPipeline) {
  constexpr std::uint64_t kFrames = 45;
  pipeline_.parse(
      "videotestsrc num-buffers=45 ! video/x-raw,format=I420,width=320,height=240 ! "
      "identity name=sender_preenc_probe ! x264enc tune=zerolatency speed-preset=ultrafast "
      "key-int-max=15 name=enc ! identity name=sender_encoded_probe ! rtph264pay mtu=1200 ! "
      "identity name=sender_rtp_probe ! fakesink name=sink sync=false");
  ASSERT_TRUE(attach("sender_preenc_probe", "preenc"));
  ASSERT_TRUE(attach("sender_encoded_probe", "encoded"));
  ASSERT_TRUE(attach("sender_rtp_probe", "rtp"));
  Tally encoded;
  Tally rtp;
  add_tally(pipeline_.get(), "enc", "src", encoded);
  add_tally(pipeline_.get(), "sink", "sink", rtp);
  const std::uint64_t before_ms = state_.clock.unix_ms();
  pipeline_.run_to_eos();
  const std::uint64_t after_ms = state_.clock.unix_ms();

  auto c = counted();
  EXPECT_EQ(c.preenc_frames, kFrames);
  EXPECT_EQ(c.preenc_bytes, kFrames * 320 * 240 * 3 / 2);
  EXPECT_EQ(c.encoded_frames, kFrames);
  EXPECT_EQ(c.encoded_frames, encoded.buffers.load());
  EXPECT_EQ(c.encoded_bytes, encoded.bytes.load());
  EXPECT_GT(c.rtp_buffers, kFrames);
  EXPECT_EQ(c.rtp_buffers, rtp.buffers.load());
  EXPECT_EQ(c.rtp_bytes, rtp.bytes.load());
  for (auto last : {c.last_preenc_at_ms, c.last_encoded_at_ms, c.last_rtp_at_ms}) {
    EXPECT_GE(last, before_ms);
    EXPECT_LE(last, after_ms);
  }

  // The probes' state goes with the pipeline: only the state holds the counters then.
  pipeline_.reset();
  EXPECT_EQ(state_.sender_flow_counters.use_count(), 1);
}

TEST_F(SenderProbes, LargeEncodedUnitsAreCountedAndPass) {
  // 49151 bytes only counted, 49152 and more also enter the guard; all of them pass.
  pipeline_.parse(
      "fakesrc num-buffers=3 sizetype=fixed sizemax=49151 ! identity name=small ! funnel name=f "
      "! identity name=sender_encoded_probe ! fakesink name=sink "
      "fakesrc num-buffers=2 sizetype=fixed sizemax=49152 ! identity name=large ! f.");
  ASSERT_TRUE(attach("sender_encoded_probe", "encoded"));
  Tally passed;
  add_tally(pipeline_.get(), "sink", "sink", passed);
  pipeline_.run_to_eos();
  auto c = counted();
  EXPECT_EQ(c.encoded_frames, 5u);
  EXPECT_EQ(c.encoded_bytes, 3u * 49151 + 2u * 49152);
  EXPECT_EQ(passed.buffers.load(), 5u);
  EXPECT_EQ(passed.bytes.load(), c.encoded_bytes);
}

TEST_F(SenderProbes, UnknownLabelCountsNothing) {
  pipeline_.parse(
      "fakesrc num-buffers=4 sizetype=fixed sizemax=100 ! identity name=probe ! fakesink");
  ASSERT_TRUE(attach("probe", "RTP"));
  pipeline_.run_to_eos();
  auto c = counted();
  EXPECT_EQ(c.preenc_frames + c.encoded_frames + c.rtp_buffers, 0u);
  EXPECT_EQ(c.preenc_bytes + c.encoded_bytes + c.rtp_bytes, 0u);
  EXPECT_EQ(c.last_preenc_at_ms + c.last_encoded_at_ms + c.last_rtp_at_ms, 0u);
}

TEST_F(SenderProbes, MissingElementOrPadFails) {
  pipeline_.parse("fakesrc num-buffers=2 ! identity name=sender_preenc_probe ! fakesink name=sink");
  auto missing = attach("sender_rtp_probe", "rtp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Sender probe element not found: sender_rtp_probe");
  auto no_src = attach("sink", "rtp");
  ASSERT_FALSE(no_src);
  EXPECT_EQ(no_src.error(), "Sender probe src pad not found: sink");
  pipeline_.run_to_eos();
  auto c = counted();
  EXPECT_EQ(c.rtp_buffers + c.rtp_bytes + c.last_rtp_at_ms, 0u);
}

}  // namespace
}  // namespace velmora::native_webrtc
