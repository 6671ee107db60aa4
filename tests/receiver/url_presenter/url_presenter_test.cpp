#include <cstdlib>

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "fakes/captured_log.h"
#include "platform/window_surface/xrender_target.h"
#include "receiver/gstreamer_pipeline/present_gdi.h"
#include "receiver/gstreamer_pipeline/present_test_window.h"
#include "receiver/url_presenter/url_presenter.h"

namespace velmora::receiver {
namespace {

namespace gdi = window_surface::gdi;
using testing::PresentTestWindow;

constexpr gdi::ColorRef kRed = 0x000000FF;
constexpr gdi::ColorRef kBlue = 0x00FF0000;
constexpr gdi::ColorRef kBlack = 0x00000000;

// A sample of width x height whose top half is blue and bottom half red, rows `stride` bytes
// apart (padding filled with green so a missed repack shows).
base::GstSamplePtr make_sample(int width, int height, int stride, const char* format = "BGRA") {
  const gsize size = static_cast<gsize>(stride) * height;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < stride / 4; ++x) {
      guint8* p = map.data + y * stride + x * 4;
      const bool padding = x >= width;
      p[0] = !padding && y < height / 2 ? 255 : 0;
      p[1] = padding ? 255 : 0;
      p[2] = !padding && y >= height / 2 ? 255 : 0;
      p[3] = 255;
    }
  }
  gst_buffer_unmap(buffer, &map);
  gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
  gint strides[GST_VIDEO_MAX_PLANES] = {stride};
  gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE,
                                 gst_video_format_from_string(format), width, height, 1, offsets,
                                 strides);
  base::GstCapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, "width",
                                            G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                            "framerate", GST_TYPE_FRACTION, 30, 1, nullptr));
  base::GstSamplePtr sample(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
  gst_buffer_unref(buffer);
  return sample;
}

class UrlPresenterTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  void SetUp() override {
    if (window_.id() == 0) {
      GTEST_SKIP() << "needs DISPLAY";
    }
    unsetenv("CAST_URL_RENDERER");
  }

  void TearDown() override {
    reset_url_presenter(window_.id());
    window_surface::force_xrender_failure(false);
    set_url_presenter_clock({});
    unsetenv("CAST_URL_RENDERER");
  }

  // Column 200: black bars, blue upper and red lower half of the 320 x 180 picture.
  void expect_picture_in_column() {
    auto column = window_.column(200, 400);
    ASSERT_EQ(column.size(), 400u);
    EXPECT_EQ(column[10], kBlack);
    EXPECT_EQ(column[120], kBlue);
    EXPECT_EQ(column[280], kRed);
    EXPECT_EQ(column[390], kBlack);
  }

  PresentTestWindow window_{400, 400};
};

TEST_F(UrlPresenterTest, XRenderDrawsAndRepaintsAtANewSizeWithoutANewPicture) {
  velmora::testing::CapturedLog log;
  auto sample = make_sample(320, 180, 320 * 4);
  ASSERT_TRUE(present_url_frame(window_.id(), 400, 400, sample.get()));
  EXPECT_EQ(log.count_containing(
                "[Cast][url][present] GPU hardware target ready source=320x180 target=400x400"),
            1u);
  expect_picture_in_column();

  window_.resize(200, 400);
  EXPECT_TRUE(repaint_url_frame(window_.id(), 200, 400));
  auto column = window_.column(100, 400);
  EXPECT_EQ(column[100], kBlack);  // 200 x 112 at y 144
  EXPECT_EQ(column[160], kBlue);
  EXPECT_EQ(column[240], kRed);
  EXPECT_EQ(log.count_containing("GPU unavailable"), 0u);

  // After a reset the window repaints through GDI until the next picture.
  reset_url_presenter(window_.id());
  EXPECT_FALSE(repaint_url_frame(window_.id(), 200, 400));
}

TEST_F(UrlPresenterTest, GdiOnlyWhenTheEnvironmentSaysExactlyGdi) {
  const struct {
    const char* value;
    bool gdi;
  } cases[] = {{"gdi", true}, {"GDI", false}, {"d2d", false}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    velmora::testing::CapturedLog log;
    setenv("CAST_URL_RENDERER", c.value, 1);
    auto sample = make_sample(320, 180, 320 * 4);
    ASSERT_TRUE(present_url_frame(window_.id(), 400, 400, sample.get()));
    expect_picture_in_column();
    EXPECT_EQ(log.count_containing("[Cast][url][present] GDI forced by CAST_URL_RENDERER"),
              c.gdi ? 1u : 0u);
    // A window drawn with GDI repaints through the GDI presenter.
    EXPECT_EQ(repaint_url_frame(window_.id(), 400, 400), !c.gdi);
    reset_url_presenter(window_.id());
  }
}

TEST_F(UrlPresenterTest, ForcedXRenderFailureFallsBackToGdiForThatWindow) {
  velmora::testing::CapturedLog log;
  window_surface::force_xrender_failure(true);
  auto sample = make_sample(320, 180, 320 * 4);
  ASSERT_TRUE(present_url_frame(window_.id(), 400, 400, sample.get()));
  expect_picture_in_column();
  EXPECT_EQ(log.count_containing(
                "warning|[Cast][url][present] GPU unavailable; using GDI: forced XRender failure"),
            1u);
  EXPECT_FALSE(repaint_url_frame(window_.id(), 400, 400));

  // The window stays on GDI once XRender works again; a reset brings XRender back.
  window_surface::force_xrender_failure(false);
  ASSERT_TRUE(present_url_frame(window_.id(), 400, 400, sample.get()));
  EXPECT_FALSE(repaint_url_frame(window_.id(), 400, 400));
  EXPECT_EQ(log.count_containing("GPU unavailable"), 1u);
  reset_url_presenter(window_.id());
  ASSERT_TRUE(present_url_frame(window_.id(), 400, 400, sample.get()));
  EXPECT_TRUE(repaint_url_frame(window_.id(), 400, 400));
}

TEST_F(UrlPresenterTest, PaddedRowsAreRepackedOnTheGdiPath) {
  setenv("CAST_URL_RENDERER", "gdi", 1);
  auto sample = make_sample(320, 180, 320 * 4 + 64);
  ASSERT_TRUE(present_url_frame(window_.id(), 400, 400, sample.get()));
  expect_picture_in_column();
  auto right_edge = window_.column(399, 400);
  EXPECT_EQ(right_edge[120], kBlue);  // no green padding drawn
}

TEST_F(UrlPresenterTest, PaddedRowsDrawOnTheXRenderPath) {
  auto sample = make_sample(320, 180, 320 * 4 + 64);
  ASSERT_TRUE(present_url_frame(window_.id(), 400, 400, sample.get()));
  expect_picture_in_column();
  EXPECT_EQ(window_.column(399, 400)[120], kBlue);
}

TEST_F(UrlPresenterTest, UnusableInputIsRefused) {
  auto rgba = make_sample(320, 180, 320 * 4, "RGBA");
  auto good = make_sample(320, 180, 320 * 4);
  base::GstSamplePtr no_buffer(
      gst_sample_new(nullptr, gst_sample_get_caps(good.get()), nullptr, nullptr));
  EXPECT_FALSE(present_url_frame(window_.id(), 400, 400, rgba.get()));
  EXPECT_FALSE(present_url_frame(window_.id(), 400, 400, no_buffer.get()));
  EXPECT_FALSE(present_url_frame(window_.id(), 0, 400, good.get()));
  EXPECT_FALSE(present_url_frame(0, 400, 400, good.get()));
  EXPECT_FALSE(repaint_url_frame(window_.id(), 400, 400));
  EXPECT_EQ(window_.column(200, 400)[200], 0x00FFFFFFu);  // untouched white
}

TEST_F(UrlPresenterTest, TimingIsLoggedOncePerFiveSecondWindow) {
  auto t = std::chrono::steady_clock::time_point{};
  set_url_presenter_clock([&t] { return t; });
  setenv("CAST_URL_RENDERER", "gdi", 1);
  velmora::testing::CapturedLog log;
  auto sample = make_sample(320, 180, 320 * 4);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(present_url_frame(window_.id(), 400, 400, sample.get()));
    t += std::chrono::seconds(2);
  }
  t += std::chrono::milliseconds(1);
  ASSERT_TRUE(present_url_frame(window_.id(), 400, 400, sample.get()));
  EXPECT_EQ(log.count_containing("[Cast][url][present] mode="), 1u);
  EXPECT_NE(log.find("[Cast][url][present] mode=gdi source=320x180 target=400x400 frames=4 "
                     "avg_ms=0.00 max_ms=0.00"),
            "");
}

}  // namespace
}  // namespace velmora::receiver
