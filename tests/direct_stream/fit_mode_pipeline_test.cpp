// The fit-mode change on a playing pipeline shaped as the direct sender's fit segment: the
// compositor pad and the scaled caps follow the mode, the encoded canvas keeps its size.
#include <string>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "direct_stream/capture_geometry.h"
#include "fakes/captured_log.h"

namespace velmora::direct_stream {
namespace {

constexpr const char* kDescription =
    "videotestsrc is-live=true ! video/x-raw,width=1280,height=1024,framerate=30/1 ! "
    "videoscale ! videoconvert ! "
    "capsfilter name=precompose_scale_caps "
    "caps=\"video/x-raw,format=I420,width=1350,height=1080,pixel-aspect-ratio=1/1\" ! "
    "compositor name=fit_comp background=black sink_0::xpos=285 sink_0::ypos=0 "
    "sink_0::width=1350 sink_0::height=1080 ! "
    "capsfilter name=fit_outcaps "
    "caps=\"video/x-raw,format=I420,width=1920,height=1080,pixel-aspect-ratio=1/1\" ! "
    "appsink name=sink sync=false drop=true max-buffers=3";

struct PadPlacement {
  gint xpos = 0;
  gint ypos = 0;
  gint width = 0;
  gint height = 0;

  friend bool operator==(const PadPlacement&, const PadPlacement&) = default;
};

FrameSize size_of(GstCaps* caps) {
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gint width = 0;
  gint height = 0;
  gst_structure_get_int(s, "width", &width);
  gst_structure_get_int(s, "height", &height);
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

class FitModePipeline : public ::testing::Test {
protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(kDescription, &error))));
    ASSERT_EQ(error, nullptr) << error->message;
    sink_.reset(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "sink"));
    base::GstPtr<GstElement> compositor(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "fit_comp"));
    pad_.reset(gst_element_get_static_pad(compositor.get(), "sink_0"));
    ASSERT_NE(pad_, nullptr);
    ASSERT_NE(gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  }

  void TearDown() override {
    if (pipeline_) {
      gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
  }

  // The output size of the next frame that reaches the sink.
  FrameSize next_frame_size() {
    base::GstSamplePtr sample(
        gst_app_sink_try_pull_sample(GST_APP_SINK(sink_.get()), 10 * GST_SECOND));
    EXPECT_NE(sample, nullptr) << "no frame within 10 s";
    return sample ? size_of(gst_sample_get_caps(sample.get())) : FrameSize{};
  }

  PadPlacement placement() const {
    PadPlacement p;
    g_object_get(pad_.get(), "xpos", &p.xpos, "ypos", &p.ypos, "width", &p.width, "height",
                 &p.height, nullptr);
    return p;
  }

  // What the compositor's input currently carries, once renegotiation has passed.
  FrameSize pad_caps_size() const {
    base::GstCapsPtr caps(gst_pad_get_current_caps(pad_.get()));
    return caps ? size_of(caps.get()) : FrameSize{};
  }

  base::GstPtr<GstElement> pipeline_;
  base::GstPtr<GstElement> sink_;
  base::GstPtr<GstPad> pad_;
};

TEST_F(FitModePipeline, CoverMovesTheCompositorPadAndKeepsTheOutputCaps) {
  ASSERT_EQ(next_frame_size(), (FrameSize{1920, 1080}));
  ASSERT_EQ(placement(), (PadPlacement{285, 0, 1350, 1080}));

  velmora::testing::CapturedLog log;
  apply_fit_mode(pipeline_.get(), "cover", {1280, 1024}, {1920, 1080});
  EXPECT_EQ(placement(), (PadPlacement{0, -228, 1920, 1536}));
  EXPECT_EQ(log.records(), (std::vector<std::string>{"info|pontiro-tcp | [DirectGStreamerPipeline] "
                                                     "Dynamically updated fit_mode to 'cover'"}));

  // Frames keep flowing; within a bounded number of them the scaled input is renegotiated to
  // the cover size while every output frame stays 1920x1080.
  bool renegotiated = false;
  for (int i = 0; i < 90 && !renegotiated; ++i) {
    ASSERT_EQ(next_frame_size(), (FrameSize{1920, 1080})) << "frame " << i;
    renegotiated = pad_caps_size() == FrameSize{1920, 1536};
  }
  EXPECT_TRUE(renegotiated) << "compositor input is " << pad_caps_size().width << "x"
                            << pad_caps_size().height;
  base::GstPtr<GstElement> out_caps(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "fit_outcaps"));
  GstCaps* raw = nullptr;
  g_object_get(out_caps.get(), "caps", &raw, nullptr);
  base::GstCapsPtr caps(raw);
  EXPECT_EQ(size_of(caps.get()), (FrameSize{1920, 1080}));

  // Back to contain: the original placement returns.
  apply_fit_mode(pipeline_.get(), "contain", {1280, 1024}, {1920, 1080});
  EXPECT_EQ(placement(), (PadPlacement{285, 0, 1350, 1080}));
  EXPECT_EQ(next_frame_size(), (FrameSize{1920, 1080}));

  base::GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
  base::GstMessagePtr error(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
  std::string text;
  if (error) {
    GError* failure = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(error.get(), &failure, &debug);
    text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(error.get()))) + ": " + failure->message +
           " (" + (debug != nullptr ? debug : "") + ")";
    g_error_free(failure);
    g_free(debug);
  }
  EXPECT_EQ(error, nullptr) << text;
}

TEST(FitModeWithoutFitElements, OnlyLogs) {
  gst_init(nullptr, nullptr);
  base::GstPtr<GstElement> bare(
      GST_ELEMENT(gst_object_ref_sink(gst_parse_launch("fakesrc ! fakesink", nullptr))));
  ASSERT_NE(bare, nullptr);
  velmora::testing::CapturedLog log;
  apply_fit_mode(bare.get(), "fill", {1280, 1024}, {1920, 1080});
  EXPECT_EQ(log.count_containing("Dynamically updated fit_mode to 'fill'"), 1U);
}

}  // namespace
}  // namespace velmora::direct_stream
