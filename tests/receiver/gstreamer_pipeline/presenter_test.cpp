#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "fakes/captured_log.h"
#include "receiver/gstreamer_pipeline/pipeline.h"
#include "receiver/gstreamer_pipeline/present_test_window.h"
#include "receiver/gstreamer_pipeline/presenter.h"

namespace velmora::receiver {
namespace {

using testing::PresentTestWindow;
using testing::solid_frame;

ReceiverVideoSize video_size(std::int32_t fw,
                             std::int32_t fh,
                             std::int32_t x,
                             std::int32_t y,
                             std::int32_t w,
                             std::int32_t h) {
  return {fw, fh, x, y, w, h};
}

// appsrc ! appsink carrying BGRA frames; each feed() is followed by one handle_video_sample,
// as the appsink's callback would run it.
class SampleHandlerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  void SetUp() override {
    pipeline_.reset(
        gst_parse_launch("appsrc name=src format=time ! appsink name=sink sync=false", nullptr));
    ASSERT_TRUE(pipeline_);
    src_.reset(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "src"));
    sink_.reset(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "sink"));
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    cells_ = VideoSampleCells{
        .decoded_video_size = receiver_.decoded_video_size,
        .decoded_video_count = receiver_.decoded_video_count,
        .content_detection = receiver_.content_detection,
        .present_target = receiver_.present_target,
        .display_info = receiver_.display_info,
        .effective_crop = receiver_.effective_crop,
        .clock = base::GstPtr<GstClock>(gst_system_clock_obtain()),
        .present_queue = receiver_.present_queue,
        .sample_counter = std::make_shared<std::atomic<std::uint64_t>>(0),
    };
  }

  void TearDown() override { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

  // A frame of width x height whose `box` (x, y, w, h) is white on black.
  void feed(std::int32_t width,
            std::int32_t height,
            CropRect box,
            GstClockTime pts = GST_CLOCK_TIME_NONE) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::int32_t y = box.y; y < box.y + box.height; ++y) {
      std::fill_n(pixels.begin() + (static_cast<std::size_t>(y) * width + box.x) * 4,
                  static_cast<std::size_t>(box.width) * 4, 0xff);
    }
    base::GstCapsPtr caps(gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, width, "height",
        G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr));
    gst_app_src_set_caps(GST_APP_SRC(src_.get()), caps.get());
    GstBuffer* buffer = gst_buffer_new_memdup(pixels.data(), pixels.size());
    GST_BUFFER_PTS(buffer) = pts;
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src_.get()), buffer), GST_FLOW_OK);
    ASSERT_EQ(handle_video_sample(sink_.get(), cells_), GST_FLOW_OK);
  }

  void bind(std::uint64_t window) {
    std::lock_guard lock(receiver_.present_target->mutex);
    receiver_.present_target->window = window;
    receiver_.present_target->width = 400;
    receiver_.present_target->height = 400;
  }

  std::size_t queued() {
    std::lock_guard lock(receiver_.present_queue->mutex);
    return receiver_.present_queue->frames.size();
  }

  std::optional<ReceiverVideoSize> crop() { return receiver_.read_effective_crop(); }

  ReceiverPipeline receiver_;
  base::GstPtr<GstElement> pipeline_;
  base::GstPtr<GstElement> src_;
  base::GstPtr<GstElement> sink_;
  VideoSampleCells cells_;
};

TEST_F(SampleHandlerTest, UnboundFramesAreCountedButNeitherQueuedNorCropped) {
  feed(320, 240, {0, 0, 320, 240});
  feed(320, 240, {0, 0, 320, 240});
  EXPECT_EQ(receiver_.decoded_video_count->load(), 2u);
  {
    std::lock_guard lock(receiver_.decoded_video_size->mutex);
    ASSERT_TRUE(receiver_.decoded_video_size->value);
    EXPECT_EQ(receiver_.decoded_video_size->value->width, 320u);
  }
  EXPECT_EQ(queued(), 0u);
  EXPECT_FALSE(crop());
  // Detection still ran on the first sample.
  std::lock_guard lock(receiver_.content_detection->mutex);
  EXPECT_EQ(receiver_.content_detection->state.landscape, Orientation::landscape);
}

TEST_F(SampleHandlerTest, SeventeenQueuedFramesLeaveTwo) {
  velmora::testing::CapturedLog log;
  bind(1);
  for (int i = 0; i < 16; ++i) {
    feed(64, 64, {0, 0, 64, 64}, i * 1000);
  }
  EXPECT_EQ(queued(), 16u);
  EXPECT_EQ(log.count_containing("present queue overflow"), 0u);
  feed(64, 64, {0, 0, 64, 64}, 16 * 1000);
  EXPECT_EQ(queued(), 2u);
  EXPECT_EQ(
      log.count_containing("warning|[Pontiro Receiver] present queue overflow, dropped 15 frames"),
      1u);
  std::lock_guard lock(receiver_.present_queue->mutex);
  EXPECT_EQ(receiver_.present_queue->frames.front().pts_ns, 15'000u);
  EXPECT_EQ(receiver_.present_queue->frames.back().pts_ns, 16'000u);
}

// A 60 fps stream keeps 21 frames waiting out the presentation delay; frames not yet due are
// no sign of a presenter falling behind (these are due well after the test, however slow).
TEST_F(SampleHandlerTest, FramesNotYetDueAreNoOverflowUpToTheHardLimit) {
  velmora::testing::CapturedLog log;
  bind(1);
  const GstClockTime ahead = gst_clock_get_time(cells_.clock.get()) + 60 * GST_SECOND;
  for (int i = 0; i < 48; ++i) {
    feed(64, 64, {0, 0, 64, 64}, ahead + i * GST_SECOND / 60);
  }
  EXPECT_EQ(queued(), 48u);
  EXPECT_EQ(log.count_containing("present queue overflow"), 0u);
  feed(64, 64, {0, 0, 64, 64}, ahead + 48 * GST_SECOND / 60);
  EXPECT_EQ(queued(), 2u);
  EXPECT_EQ(
      log.count_containing("warning|[Pontiro Receiver] present queue overflow, dropped 47 frames"),
      1u);
}

TEST_F(SampleHandlerTest, FramesWithoutTimeStampTakeTheClockTime) {
  bind(1);
  GstClockTime before = gst_clock_get_time(cells_.clock.get());
  feed(64, 64, {0, 0, 64, 64});
  std::lock_guard lock(receiver_.present_queue->mutex);
  ASSERT_EQ(receiver_.present_queue->frames.size(), 1u);
  EXPECT_GE(receiver_.present_queue->frames.front().pts_ns, before);
  EXPECT_EQ(receiver_.present_queue->frames.front().crop, (CropRect{0, 0, 64, 64}));
}

TEST_F(SampleHandlerTest, EffectiveCropFollowsDeclarationDetectionAndOrientation) {
  velmora::testing::CapturedLog log;
  bind(1);
  // A portrait picture in a landscape frame: detection finds it on sample 1.
  feed(1280, 720, {460, 0, 360, 720});
  EXPECT_EQ(crop(), video_size(1280, 720, 456, 0, 367, 720));
  EXPECT_NE(log.find("[Pontiro Receiver] effective crop: frame=1280x720 rect=(456, 0) 367x720 "
                     "landscape=Some(false)"),
            "");
  // The phone's own portrait rectangle for this frame size wins over detection, logged once.
  receiver_.apply_display_info(video_size(1280, 720, 460, 0, 360, 720));
  feed(1280, 720, {460, 0, 360, 720});
  feed(1280, 720, {460, 0, 360, 720});
  EXPECT_EQ(crop(), video_size(1280, 720, 460, 0, 360, 720));
  EXPECT_EQ(log.count_containing("effective crop: frame=1280x720 rect=(460, 0) 360x720"), 1u);

  // The phone turns landscape: detections on samples 16 and 31 flip it, then the whole frame
  // shows although display_info still says portrait.
  for (int sample = 4; sample <= 16; ++sample) {
    feed(1280, 720, {0, 0, 1280, 720});
  }
  EXPECT_EQ(crop(), video_size(1280, 720, 460, 0, 360, 720));
  for (int sample = 17; sample <= 31; ++sample) {
    feed(1280, 720, {0, 0, 1280, 720});
  }
  EXPECT_EQ(crop(), video_size(1280, 720, 0, 0, 1280, 720));
  EXPECT_NE(log.find("rect=(0, 0) 1280x720 landscape=Some(true)"), "");
}

class PresentTargetTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (window_.id() == 0) {
      GTEST_SKIP() << "needs DISPLAY";
    }
  }

  void TearDown() override { clear_present_target(receiver_); }

  void store_last_frame() {
    auto red = solid_frame(1280, 720, 0, 0, 255);
    std::lock_guard lock(receiver_.last_frame->mutex);
    receiver_.last_frame->frame = LastPresentedFrame{red, {0, 0, 1280, 720}, 1280, 720};
  }

  ReceiverPipeline receiver_;
  PresentTestWindow window_{400, 400};
};

TEST_F(PresentTargetTest, RefusesANullWindowOrAnEmptySize) {
  for (auto [window, width, height] : {std::tuple<std::uint64_t, int, int>{0, 400, 400},
                                       {window_.id(), 0, 400},
                                       {window_.id(), 400, -1}}) {
    auto bound = bind_present_target(receiver_, window, width, height);
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), "invalid Pontiro video surface");
  }
  EXPECT_FALSE(receiver_.present_target->window);
  EXPECT_FALSE(receiver_.present_pending->load());
}

TEST_F(PresentTargetTest, AResizeRedrawsTheCachedFrameAtOnce) {
  velmora::testing::CapturedLog log;
  ASSERT_TRUE(bind_present_target(receiver_, window_.id(), 400, 300));
  EXPECT_TRUE(receiver_.present_pending->exchange(false));
  const std::string handle = fmt::format("handle=0x{:x} ", window_.id());
  EXPECT_EQ(
      log.count_containing("warning|[Cast] resize 尺寸变化但无缓存帧可重绘 " + handle + "400x300"),
      1u);

  // Same window and size: only the pending flag.
  ASSERT_TRUE(bind_present_target(receiver_, window_.id(), 400, 300));
  EXPECT_TRUE(receiver_.present_pending->exchange(false));
  EXPECT_EQ(log.count_containing("[Cast] resize"), 1u);

  store_last_frame();
  window_.resize(400, 400);
  ASSERT_TRUE(bind_present_target(receiver_, window_.id(), 400, 400));
  EXPECT_EQ(log.count_containing("info|[Cast] resize 同步重绘 " + handle +
                                 "400x400 cached=1280x720 drawn=true"),
            1u);
  auto column = window_.column(200, 400);
  EXPECT_EQ(column[86], 0u);
  EXPECT_EQ(column[87], 0x000000FFu);
  EXPECT_EQ(column[311], 0x000000FFu);
  EXPECT_EQ(column[312], 0u);
  EXPECT_EQ(receiver_.present_target->height, 400);
}

TEST_F(PresentTargetTest, ClearingReleasesTheSurfaceAndTheCachedFrameButKeepsTheQueue) {
  store_last_frame();
  ASSERT_TRUE(bind_present_target(receiver_, window_.id(), 400, 400));
  {
    std::lock_guard lock(receiver_.present_queue->mutex);
    receiver_.present_queue->frames.emplace_back();
  }
  auto dc = window_surface::gdi::get_dc(window_.id());
  ASSERT_TRUE(paint_last_frame_gdi(window_.id(), dc.get(), 400, 400));
  receiver_.present_pending->store(false);

  clear_present_target(receiver_);
  EXPECT_FALSE(paint_last_frame_gdi(window_.id(), dc.get(), 400, 400));
  EXPECT_FALSE(receiver_.present_target->window);
  EXPECT_EQ(receiver_.present_target->width, 0);
  EXPECT_FALSE(receiver_.last_frame->frame);
  EXPECT_EQ(receiver_.present_queue->frames.size(), 1u);
  EXPECT_FALSE(receiver_.present_pending->load());
}

}  // namespace
}  // namespace velmora::receiver
