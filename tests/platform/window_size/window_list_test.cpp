#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/window_size/test_window.h"
#include "platform/window_size/window_size.h"

namespace velmora::window_size {
namespace {

std::optional<WindowEntry> find(std::uint32_t id) {
  for (const auto& entry : make_window_list()->windows()) {
    if (entry.id == id) {
      return entry;
    }
  }
  return std::nullopt;
}

class WindowListTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "DISPLAY is not set";
    }
  }
};

TEST_F(WindowListTest, ListsTopLevelAndNestedWindowsWithTheirGeometry) {
  testing::TestWindow top(321, 203);
  ASSERT_NE(top.id(), 0u);
  testing::TestWindow child(41, 17, top.id());
  ASSERT_NE(child.id(), 0u);

  auto found_top = find(top.id());
  ASSERT_TRUE(found_top.has_value());
  EXPECT_EQ(found_top->client_width, 321u);
  EXPECT_EQ(found_top->client_height, 203u);
  auto found_child = find(child.id());
  ASSERT_TRUE(found_child.has_value());
  EXPECT_EQ(found_child->client_width, 41u);
  EXPECT_EQ(found_child->client_height, 17u);

  top.resize(640, 360);
  found_top = find(top.id());
  ASSERT_TRUE(found_top.has_value());
  EXPECT_EQ(found_top->client_width, 640u);
  EXPECT_EQ(found_top->client_height, 360u);
}

TEST_F(WindowListTest, DestroyedWindowIsGone) {
  std::uint32_t id = 0;
  {
    testing::TestWindow gone(100, 100);
    id = gone.id();
    ASSERT_TRUE(find(id).has_value());
  }
  EXPECT_FALSE(find(id).has_value());
}

TEST(WindowListNoDisplay, UnreachableDisplayGivesNoWindows) {
  const char* old = std::getenv("DISPLAY");
  std::string kept = old != nullptr ? old : "";
  ::setenv("DISPLAY", ":65000", 1);
  auto windows = make_window_list()->windows();
  if (old != nullptr) {
    ::setenv("DISPLAY", kept.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  EXPECT_TRUE(windows.empty());
}

}  // namespace
}  // namespace velmora::window_size
