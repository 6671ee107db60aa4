#include <vector>

#include <gtest/gtest.h>

#include "platform/window_surface/gdi_surface.h"
#include "platform/window_surface/gdi_test_window.h"
#include "platform/window_surface/xrender_target.h"

namespace velmora::window_surface {
namespace {

class GdiSurfaceTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (window_.id() == 0) {
      GTEST_SKIP() << "needs DISPLAY";
    }
    dc_ = gdi::get_dc(window_.id());
    ASSERT_TRUE(dc_);
  }

  // Draws BGRX `rows` (width x 1) into a width' x 1 bitmap and reads the window's first row.
  std::vector<gdi::ColorRef> stretch_row(const std::vector<std::uint8_t>& rows,
                                         std::int32_t out_width,
                                         gdi::StretchMode mode) {
    auto memory = gdi::create_compatible_dc(*dc_, out_width, 1);
    EXPECT_TRUE(memory);
    const auto width = static_cast<std::int32_t>(rows.size() / 4);
    EXPECT_EQ(
        gdi::stretch_dib_bits(*memory, {0, 0, out_width, 1}, 0, width, 1, width, rows.data(), mode),
        1);
    EXPECT_TRUE(gdi::bit_blt(*dc_, *memory));
    std::vector<gdi::ColorRef> out;
    for (std::int32_t x = 0; x < out_width; ++x) {
      out.push_back(gdi::get_pixel(*dc_, x, 0));
    }
    return out;
  }

  testing::GdiTestWindow window_{64, 64};
  gdi::WindowDcPtr dc_;
};

TEST_F(GdiSurfaceTest, GetPixelAnswersBlueGreenRedAsAColorRef) {
  const std::vector<std::uint8_t> pixel = {0x11, 0x22, 0x33, 0xff};  // B, G, R, X
  EXPECT_EQ(stretch_row(pixel, 1, gdi::StretchMode::color_on_color),
            std::vector<gdi::ColorRef>{0x00112233});
  EXPECT_EQ(gdi::get_pixel(*dc_, 1000, 1000), gdi::kInvalidColor);
}

TEST_F(GdiSurfaceTest, ColorOnColorRepeatsPixelsAndHalftoneBlends) {
  const std::vector<std::uint8_t> black_white = {0, 0, 0, 255, 255, 255, 255, 255};
  EXPECT_EQ(stretch_row(black_white, 4, gdi::StretchMode::color_on_color),
            (std::vector<gdi::ColorRef>{0, 0, 0x00FFFFFF, 0x00FFFFFF}));
  auto blended = stretch_row(black_white, 4, gdi::StretchMode::halftone);
  ASSERT_EQ(blended.size(), 4u);
  EXPECT_EQ(blended[0], 0u);
  EXPECT_NE(blended[1], 0u);
  EXPECT_NE(blended[1], 0x00FFFFFFu);
}

TEST_F(GdiSurfaceTest, BadArgumentsDrawNoRowsAndAVanishedWindowFailsTheCopy) {
  auto memory = gdi::create_compatible_dc(*dc_, 8, 8);
  ASSERT_TRUE(memory);
  const std::vector<std::uint8_t> rows(8 * 8 * 4, 0x80);
  EXPECT_EQ(
      gdi::stretch_dib_bits(*memory, {0, 0, 8, 8}, 0, 8, 8, 8, nullptr, gdi::StretchMode::halftone),
      0);
  EXPECT_EQ(gdi::stretch_dib_bits(*memory, {0, 0, 8, 8}, 4, 8, 8, 8, rows.data(),
                                  gdi::StretchMode::halftone),
            0);
  EXPECT_EQ(gdi::stretch_dib_bits(*memory, {0, 0, 8, 8}, 0, 8, 8, 8, rows.data(),
                                  gdi::StretchMode::halftone),
            8);
  EXPECT_FALSE(gdi::create_compatible_dc(*dc_, 0, 8));
  EXPECT_TRUE(gdi::bit_blt(*dc_, *memory));

  window_.destroy();
  EXPECT_FALSE(gdi::bit_blt(*dc_, *memory));
  EXPECT_EQ(gdi::get_pixel(*dc_, 0, 0), gdi::kInvalidColor);
  EXPECT_FALSE(gdi::get_dc(window_.id()));
}

TEST_F(GdiSurfaceTest, XRenderFailsOnAVanishedWindowAndWhenForced) {
  auto target = XRenderTarget::create(window_.id(), 64, 64);
  ASSERT_TRUE(target) << target.error();
  force_xrender_failure(true);
  EXPECT_EQ(XRenderTarget::create(window_.id(), 64, 64).error(), "forced XRender failure");
  EXPECT_FALSE((*target)->resize(32, 32));
  force_xrender_failure(false);

  window_.destroy();
  EXPECT_FALSE((*target)->draw({0, 0, 1, 1}, {0, 0, 64, 64}));
  auto gone = XRenderTarget::create(window_.id(), 64, 64);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("X error"), std::string::npos) << gone.error();
}

}  // namespace
}  // namespace velmora::window_surface
