// The geometry against a real desktop: two monitors made on a private Xvfb, the stand-in
// gdiscreencapsrc capturing what the geometry names. Frames must come out at the size the fit
// will use, so the two monitor listings (ours and the element's) must agree on the order.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "direct_stream/capture_geometry.h"
#include "fakes/private_xvfb.h"
#include "platform/gst_elements/gst_elements.h"

namespace velmora::direct_stream {
namespace {

class CaptureGeometryOnXvfb : public velmora::testing::XvfbTest {
protected:
  void SetUp() override {
    velmora::testing::XvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    auto made = velmora::testing::set_monitors(VELMORA_SET_MONITORS,
                                               {"left=1280x1024+0+0", "right=1920x1200+1280+0"});
    ASSERT_TRUE(made) << made.error();
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gst_elements::register_stand_in_elements());
    capture_ = capture::make_capture();
  }

  // The size of the first frame that `source` (with its crop) produces.
  static FrameSize first_frame(const CaptureSource& source) {
    std::string launch = source.element + " num-buffers=2";
    if (source.crop) {
      launch += " ! " + *source.crop;
    }
    launch += " ! videoconvert ! appsink name=sink sync=false";
    GError* error = nullptr;
    base::GstPtr<GstElement> pipeline(
        GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(launch.c_str(), &error))));
    EXPECT_EQ(error, nullptr) << launch;
    if (error != nullptr) {
      g_error_free(error);
      return {};
    }
    base::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    base::GstSamplePtr sample(
        gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    FrameSize size;
    if (sample) {
      const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0);
      gint width = 0;
      gint height = 0;
      gst_structure_get_int(s, "width", &width);
      gst_structure_get_int(s, "height", &height);
      size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    EXPECT_NE(sample, nullptr) << "no frame from " << launch;
    return size;
  }

  capture::CapturePtr capture_;
};

TEST_F(CaptureGeometryOnXvfb, MonitorByHandleCapturesThatMonitor) {
  auto monitors = capture_->list_monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 2U);

  records::MirrorConfig request;
  request.source_id = "monitor-0";
  request.monitor_handle = (*monitors)[1].handle;
  const std::uint32_t index = resolve_monitor_index(request, monitors);
  ASSERT_EQ(index, 1U);

  auto source = build_capture_source(request, CaptureBackend::gdi, index, *capture_, {1280, 720});
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->element, "gdiscreencapsrc monitor=1 do-timestamp=true cursor=true");
  EXPECT_EQ(source->captured, (FrameSize{1920, 1200}));
  EXPECT_EQ(first_frame(*source), source->captured);
}

TEST_F(CaptureGeometryOnXvfb, GdiWindowCropCutsTheWindowOutOfItsMonitor) {
  // A window hanging over the right monitor's bottom edge: 600 x 200 of it is visible.
  records::MirrorConfig request;
  request.source_id = "window-4242";
  request.crop_x = 1400;
  request.crop_y = 1000;
  request.crop_w = 600;
  request.crop_h = 300;
  const std::uint32_t index = resolve_monitor_index(request, capture_->list_monitors());
  ASSERT_EQ(index, 1U);

  auto source = build_capture_source(request, CaptureBackend::gdi, index, *capture_, {1280, 720});
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->crop, "videocrop left=120 top=1000 right=1200 bottom=0");
  EXPECT_EQ(source->captured, (FrameSize{600, 200}));
  EXPECT_EQ(first_frame(*source), source->captured);
}

}  // namespace
}  // namespace velmora::direct_stream
