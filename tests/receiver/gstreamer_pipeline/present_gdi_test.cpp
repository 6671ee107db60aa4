#include <gtest/gtest.h>

#include "fakes/captured_log.h"
#include "receiver/gstreamer_pipeline/present_gdi.h"
#include "receiver/gstreamer_pipeline/present_test_window.h"

namespace velmora::receiver {
namespace {

namespace gdi = window_surface::gdi;
using testing::PresentTestWindow;
using testing::solid_frame;

constexpr gdi::ColorRef kRed = 0x000000FF;
constexpr gdi::ColorRef kBlack = 0x00000000;
constexpr gdi::ColorRef kWhite = 0x00FFFFFF;

class PresentGdiTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (window_.id() == 0) {
      GTEST_SKIP() << "needs DISPLAY";
    }
  }

  PresentTestWindow window_{400, 400};
};

TEST_F(PresentGdiTest, RedLandscapeFrameIsCentredOnBlackWithTheDrawLine) {
  velmora::testing::CapturedLog log;
  auto red = solid_frame(1280, 720, 0, 0, 255);
  // The draw line comes with drawings 1, 61, 121...: one of the next 60 is such a drawing.
  for (int i = 0; i < 60 && log.count_containing("[Cast] draw 实测 #") == 0; ++i) {
    ASSERT_TRUE(present_frame_gdi(window_.id(), 400, 400, 1280, 720, {0, 0, 1280, 720}, red.data(),
                                  red.size(), false));
  }
  auto column = window_.column(200, 400);
  ASSERT_EQ(column.size(), 400u);
  for (int y = 0; y < 400; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(column[y], y >= 87 && y <= 311 ? kRed : kBlack);
  }
  const std::string line = log.find("[Cast] draw 实测 #");
  ASSERT_FALSE(line.empty());
  EXPECT_NE(line.find(" tgt=400x400 draw=400x225@0,87 src=1280x720@0,0 halftone=720 "
                      "fallback=false stretch=720 blt=true 中心=0x000000FF"),
            std::string::npos)
      << line;
  release_present_surface(window_.id());
}

TEST_F(PresentGdiTest, RefusesBadInputWithoutTouchingTheWindow) {
  auto red = solid_frame(64, 36, 0, 0, 255);

  const struct {
    const char* name;
    std::uint64_t window;
    std::int32_t target_width, frame_width;
    std::size_t length;
    CropRect crop;
  } cases[] = {
      {"no window", 0, 400, 64, red.size(), {0, 0, 64, 36}},
      {"zero target width", window_.id(), 0, 64, red.size(), {0, 0, 64, 36}},
      {"one byte short", window_.id(), 400, 64, red.size() - 1, {0, 0, 64, 36}},
      {"empty crop", window_.id(), 400, 64, red.size(), {0, 0, 0, 36}},
      {"window that does not exist", 0x7ffffff0, 400, 64, red.size(), {0, 0, 64, 36}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(present_frame_gdi(c.window, c.target_width, 400, c.frame_width, 36, c.crop,
                                   red.data(), c.length, false));
  }
  auto column = window_.column(200, 400);
  ASSERT_EQ(column.size(), 400u);
  EXPECT_EQ(column[200], kWhite);
}

TEST_F(PresentGdiTest, RepaintsFromTheSurfaceUntilAnotherWindowTakesIt) {
  auto green = solid_frame(400, 400, 0, 255, 0);
  ASSERT_TRUE(present_frame_gdi(window_.id(), 400, 400, 400, 400, {0, 0, 400, 400}, green.data(),
                                green.size(), false));

  PresentTestWindow painted(400, 400);
  auto dc = gdi::get_dc(painted.id());
  ASSERT_TRUE(dc);
  // Same size: a plain copy; another size: a stretched one.
  EXPECT_TRUE(paint_last_frame_gdi(window_.id(), dc.get(), 400, 400));
  EXPECT_EQ(painted.column(10, 400)[399], 0x0000FF00u);
  PresentTestWindow small(100, 100);
  auto small_dc = gdi::get_dc(small.id());
  EXPECT_TRUE(paint_last_frame_gdi(window_.id(), small_dc.get(), 100, 100));
  EXPECT_EQ(small.column(50, 100)[50], 0x0000FF00u);
  EXPECT_FALSE(paint_last_frame_gdi(window_.id(), nullptr, 400, 400));
  EXPECT_FALSE(paint_last_frame_gdi(window_.id(), dc.get(), 0, 400));

  // Drawing into another window moves the one surface there.
  ASSERT_TRUE(present_frame_gdi(painted.id(), 400, 400, 400, 400, {0, 0, 400, 400}, green.data(),
                                green.size(), false));
  EXPECT_FALSE(paint_last_frame_gdi(window_.id(), dc.get(), 400, 400));
  EXPECT_TRUE(paint_last_frame_gdi(painted.id(), dc.get(), 400, 400));

  release_present_surface(window_.id());  // not its surface: nothing happens
  EXPECT_TRUE(paint_last_frame_gdi(painted.id(), dc.get(), 400, 400));
  release_present_surface(painted.id());
  EXPECT_FALSE(paint_last_frame_gdi(painted.id(), dc.get(), 400, 400));
}

TEST_F(PresentGdiTest, TrimmedCropShowsOnlyTheCroppedColumns) {
  // Left half blue, right half red; the crop keeps the right half only.
  std::vector<std::uint8_t> frame(200 * 100 * 4);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      std::uint8_t* p = &frame[(y * 200 + x) * 4];
      p[0] = x < 100 ? 255 : 0;
      p[2] = x < 100 ? 0 : 255;
    }
  }
  ASSERT_TRUE(present_frame_gdi(window_.id(), 400, 400, 200, 100, {100, 0, 100, 100}, frame.data(),
                                frame.size(), true));
  for (auto pixel : window_.column(5, 400)) {
    EXPECT_EQ(pixel, kRed);
  }
  release_present_surface(window_.id());
}

}  // namespace
}  // namespace velmora::receiver
