#include <cstdint>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gst_catch_up.h"
#include "base/gst_ptr.h"

namespace velmora::base {
namespace {

constexpr GstClockTime kLimit = 100 * GST_MSECOND;

// A source pad pushing into a sink pad that counts what arrives.
struct CountedLink {
  base::GstPtr<GstPad> src{GST_PAD(gst_object_ref_sink(gst_pad_new("src", GST_PAD_SRC)))};
  base::GstPtr<GstPad> sink{GST_PAD(gst_object_ref_sink(gst_pad_new("sink", GST_PAD_SINK)))};
  int arrived = 0;

  CountedLink() {
    gst_pad_set_element_private(sink.get(), this);
    gst_pad_set_chain_function(sink.get(), count);
    gst_pad_set_active(src.get(), TRUE);
    gst_pad_set_active(sink.get(), TRUE);
    EXPECT_EQ(gst_pad_link(src.get(), sink.get()), GST_PAD_LINK_OK);
    // Buffers flow only after stream-start and a segment.
    gst_pad_push_event(src.get(), gst_event_new_stream_start("catch-up"));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(src.get(), gst_event_new_segment(&segment));
  }

  ~CountedLink() {
    gst_pad_set_active(src.get(), FALSE);
    gst_pad_set_active(sink.get(), FALSE);
  }

  static GstFlowReturn count(GstPad* pad, GstObject*, GstBuffer* buffer) {
    ++static_cast<CountedLink*>(gst_pad_get_element_private(pad))->arrived;
    gst_buffer_unref(buffer);
    return GST_FLOW_OK;
  }

  void push(GstClockTime pts) {
    GstBuffer* buffer = gst_buffer_new();
    GST_BUFFER_PTS(buffer) = pts;
    gst_pad_push(src.get(), buffer);
  }
};

class GstCatchUp : public ::testing::Test {
protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(GstCatchUp, OutputMoreThanTheLimitBehindTheNewestInputIsDropped) {
  struct Case {
    const char* what;
    std::vector<GstClockTime> inputs;
    GstClockTime output;
    bool passes;
  };

  const Case cases[] = {
      {"no input yet", {}, 0, true},
      {"output ahead of input", {GST_SECOND}, 2 * GST_SECOND, true},
      {"behind by less than the limit", {GST_SECOND}, GST_SECOND - 50 * GST_MSECOND, true},
      {"behind by exactly the limit", {GST_SECOND}, GST_SECOND - kLimit, true},
      {"behind by more than the limit", {GST_SECOND}, GST_SECOND - kLimit - 1, false},
      {"the newest input counts, not the first", {0, GST_SECOND}, 500 * GST_MSECOND, false},
      {"an input without a time keeps the one before",
       {GST_SECOND, GST_CLOCK_TIME_NONE},
       500 * GST_MSECOND,
       false},
      {"an output without a time passes", {GST_SECOND}, GST_CLOCK_TIME_NONE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountedLink input;
    CountedLink output;
    drop_output_lagging_input(input.src.get(), output.src.get(), kLimit);
    for (GstClockTime pts : c.inputs) {
      input.push(pts);
    }
    output.push(c.output);
    EXPECT_EQ(input.arrived, static_cast<int>(c.inputs.size()));
    EXPECT_EQ(output.arrived, c.passes ? 1 : 0);
  }
}

// An output that stays behind (a compositor's latency holding inputs back) still moves: one
// buffer per limit of output time passes, the rest are dropped.
TEST_F(GstCatchUp, AnOutputThatStaysBehindStillPassesOneBufferPerLimit) {
  CountedLink input;
  CountedLink output;
  drop_output_lagging_input(input.src.get(), output.src.get(), kLimit);
  input.push(10 * GST_SECOND);
  std::vector<int> arrived_after;
  for (GstClockTime pts = 0; pts <= 300 * GST_MSECOND; pts += 25 * GST_MSECOND) {
    output.push(pts);
    arrived_after.push_back(output.arrived);
  }
  // 0 dropped (the lag starts there); 100, 200 and 300 ms pass.
  EXPECT_EQ(arrived_after, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3}));

  // Caught up, outputs pass as they come, and a new lag starts its count afresh.
  input.push(GST_SECOND);
  output.push(950 * GST_MSECOND);
  output.push(975 * GST_MSECOND);
  EXPECT_EQ(output.arrived, 5);
  input.push(3 * GST_SECOND);
  output.push(GST_SECOND);
  output.push(GST_SECOND + 50 * GST_MSECOND);
  EXPECT_EQ(output.arrived, 5);
}

}  // namespace
}  // namespace velmora::base
