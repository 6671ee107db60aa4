#include <gtest/gtest.h>

#include "cast/cast_surface.h"

namespace velmora::cast {
namespace {

TEST(CastSurfaceTest, NoSurfaceUntilOneIsMadeAndAPressIsTakenOnce) {
  EXPECT_EQ(cast_surface_window(), 0u);
  EXPECT_FALSE(take_cast_surface_click());

  set_cast_surface_window(0x2a00007);
  EXPECT_EQ(cast_surface_window(), 0x2a00007u);
  record_cast_surface_click({10, -4});
  record_cast_surface_click({12, 30});  // the latest press wins
  EXPECT_EQ(take_cast_surface_click(), (CastSurfaceClick{12, 30}));
  EXPECT_FALSE(take_cast_surface_click());
  set_cast_surface_window(0);
  EXPECT_EQ(cast_surface_window(), 0u);
}

}  // namespace
}  // namespace velmora::cast
