// Monitor and window enumeration against a private Xvfb (the monitors made here must not reach
// the display other tests share): RandR monitors in the server's order with stable handles,
// top-level windows with their outer sizes.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "fakes/private_xvfb.h"
#include "platform/capture/capture.h"

namespace velmora::capture {
namespace {

class X11CaptureTest : public velmora::testing::XvfbTest {
protected:
  void SetUp() override {
    velmora::testing::XvfbTest::SetUp();
    capture_ = make_capture();
  }

  // Runs the helper that defines monitors on the private display.
  static void set_monitors(std::vector<std::string> layouts) {
    auto done = velmora::testing::set_monitors(VELMORA_SET_MONITORS, std::move(layouts));
    ASSERT_TRUE(done) << done.error();
  }

  CapturePtr capture_;
};

struct Rect {
  std::int32_t x, y;
  std::uint32_t width, height;
  friend bool operator==(const Rect&, const Rect&) = default;
};

std::vector<Rect> rects(const std::vector<MonitorInfo>& monitors) {
  std::vector<Rect> out;
  for (const auto& m : monitors) {
    out.push_back({m.x, m.y, m.width, m.height});
  }
  return out;
}

TEST_F(X11CaptureTest, MonitorsInServerOrderWithStableHandles) {
  auto initial = capture_->list_monitors();
  ASSERT_TRUE(initial) << initial.error();
  EXPECT_EQ(rects(*initial), (std::vector<Rect>{{0, 0, 3200, 1200}}));

  set_monitors({"left=1280x1024+0+0", "right=1920x1200+1280+0"});
  auto two = capture_->list_monitors();
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(rects(*two), (std::vector<Rect>{{0, 0, 1280, 1024}, {1280, 0, 1920, 1200}}));
  EXPECT_NE((*two)[0].handle, 0U);
  EXPECT_NE((*two)[0].handle, (*two)[1].handle);

  // A monitor that comes later neither moves nor renames the ones already there.
  set_monitors({"--without-output", "corner=320x200+0+1024"});
  auto three = capture_->list_monitors();
  ASSERT_TRUE(three) << three.error();
  ASSERT_EQ(three->size(), 3U);
  const auto handle_of = [&](const Rect& r) {
    auto found = std::ranges::find_if(*three, [&](const MonitorInfo& m) {
      return Rect{m.x, m.y, m.width, m.height} == r;
    });
    return found == three->end() ? 0 : found->handle;
  };
  EXPECT_EQ(handle_of({0, 0, 1280, 1024}), (*two)[0].handle);
  EXPECT_EQ(handle_of({1280, 0, 1920, 1200}), (*two)[1].handle);
}

// Windows made on a connection of the test's own, destroyed with it.
class Windows {
public:
  Windows() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }

  ~Windows() { xcb_disconnect(c_); }

  xcb_window_t
  make(std::uint16_t w, std::uint16_t h, std::uint16_t border, xcb_window_t parent = 0) {
    const xcb_window_t id = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, parent != 0 ? parent : root_, 5, 5, w, h,
                      border, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    sync();
    return id;
  }

  void destroy(xcb_window_t id) {
    xcb_destroy_window(c_, id);
    sync();
  }

private:
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

TEST_F(X11CaptureTest, TopLevelWindowsWithOuterSizeInStackingOrder) {
  Windows windows;
  const xcb_window_t bordered = windows.make(300, 200, 4);
  const xcb_window_t plain = windows.make(640, 480, 0);
  const xcb_window_t child = windows.make(50, 50, 0, plain);

  auto listed = capture_->list_windows();
  ASSERT_TRUE(listed) << listed.error();
  std::vector<WindowInfo> ours;
  for (const auto& w : *listed) {
    ASSERT_NE(w.id, child) << "a child window is not top-level";
    if (w.id == bordered || w.id == plain) {
      ours.push_back(w);
    }
  }
  ASSERT_EQ(ours.size(), 2U);
  EXPECT_EQ(ours[0].id, bordered);
  EXPECT_EQ(ours[0].outer_width, 308U);
  EXPECT_EQ(ours[0].outer_height, 208U);
  EXPECT_EQ(ours[1].id, plain);
  EXPECT_EQ(ours[1].outer_width, 640U);
  EXPECT_EQ(ours[1].outer_height, 480U);

  windows.destroy(bordered);
  listed = capture_->list_windows();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(std::ranges::none_of(*listed, [&](const WindowInfo& w) { return w.id == bordered; }));
}

TEST(X11CaptureWithoutDisplay, BothListsFailNamingTheDisplay) {
  std::optional<std::string> saved;
  if (const char* old = std::getenv("DISPLAY")) {
    saved = old;
  }
  ::setenv("DISPLAY", ":65001", 1);
  auto capture = make_capture();
  auto monitors = capture->list_monitors();
  auto windows = capture->list_windows();
  if (saved) {
    ::setenv("DISPLAY", saved->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  ASSERT_FALSE(monitors);
  EXPECT_EQ(monitors.error(), "cannot open X display :65001");
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error(), "cannot open X display :65001");
}

}  // namespace
}  // namespace velmora::capture
