// The capture sources against a private Xvfb: RandR monitors with names and the primary, the
// window rules with and without a window manager, icons and pictures.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "fakes/private_xvfb.h"
#include "fakes/x_windows.h"
#include "platform/capture/capture.h"

namespace velmora::capture {
namespace {

using velmora::testing::WindowManager;
using velmora::testing::XWindows;

struct Rgba {
  int r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

Rgba pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Every pixel of the picture has this colour.
void expect_plain(const Image& image, Rgba colour) {
  ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (pixel(image, x, y) != colour) {
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << pixel(image, x, y).r << ","
                      << pixel(image, x, y).g << "," << pixel(image, x, y).b;
        return;
      }
    }
  }
}

// Root-window properties the tests set themselves, on a connection of theirs.
class Root {
public:
  Root() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }

  ~Root() { xcb_disconnect(c_); }

  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  void set_cardinal(const char* name, std::uint32_t value) {
    auto* atom = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom->atom, XCB_ATOM_CARDINAL, 32, 1,
                        &value);
    std::free(atom);
    sync();
  }

private:
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

class X11SourcesTest : public velmora::testing::XvfbTest {
protected:
  static void set_monitors(std::vector<std::string> layouts) {
    auto done = velmora::testing::set_monitors(VELMORA_SET_MONITORS, std::move(layouts));
    ASSERT_TRUE(done) << done.error();
  }

  static XWindows make_windows(std::vector<std::string> windows) {
    return XWindows::must_make(VELMORA_MAKE_WINDOWS, std::move(windows));
  }

  static std::vector<SourceWindow> listed(SourceCapture& capture) {
    auto listing = capture.list_sources();
    EXPECT_TRUE(listing.windows) << listing.windows.error();
    return listing.windows ? *listing.windows : std::vector<SourceWindow>{};
  }

  static const SourceWindow* find(const std::vector<SourceWindow>& windows, std::uint32_t id) {
    auto found = std::ranges::find(windows, static_cast<std::uint64_t>(id), &SourceWindow::id);
    return found == windows.end() ? nullptr : &*found;
  }

  const std::string me_ = std::to_string(::getpid());
};

TEST_F(X11SourcesTest, MonitorsCarryTheirNamesAndThePrimary) {
  set_monitors({"left=1280x1024+0+0", "right*=1920x1200+1280+0"});
  auto listing = make_source_capture(0)->list_sources();
  ASSERT_TRUE(listing.monitors) << listing.monitors.error();
  ASSERT_EQ(listing.monitors->size(), 2U);
  // The server lists the primary first.
  const SourceMonitor& first = (*listing.monitors)[0];
  const SourceMonitor& second = (*listing.monitors)[1];
  EXPECT_EQ(first.name, "right");
  EXPECT_TRUE(first.primary);
  EXPECT_EQ(first.geometry.x, 1280);
  EXPECT_EQ(first.geometry.width, 1920U);
  EXPECT_EQ(first.geometry.height, 1200U);
  EXPECT_EQ(second.name, "left");
  EXPECT_FALSE(second.primary);
  EXPECT_NE(first.geometry.handle, second.geometry.handle);
}

// Without a window manager: the root's mapped children, top first, by the rules below.
TEST_F(X11SourcesTest, WindowRulesWithoutAWindowManager) {
  Root root;
  root.set_cardinal("_NET_CURRENT_DESKTOP", 0);

  struct Case {
    const char* name;
    std::string window;
    bool listed;
  };

  const std::vector<Case> cases = {
      {"plain", "title=Editor,class=Edit,size=300x200,pos=10+20", true},
      {"no class", "title=Classless,size=50x50", false},
      {"class Button", "title=B,class=Button", false},
      {"class Progman", "title=P,class=Progman", false},
      {"desktop type", "title=D,class=Desk,type=desktop", false},
      {"untitled utility", "class=Palette,type=utility", false},
      {"untitled toolbar", "class=Bar,type=toolbar", false},
      {"untitled menu", "class=Menu,type=menu", false},
      {"untitled tooltip", "class=Tip,type=tooltip", false},
      {"titled utility", "title=Layers,class=Palette,type=utility", true},
      {"untitled tray", "class=Shell_TrayWnd,type=utility", true},
      {"own process", "title=Mine,class=Own,pid=" + me_, false},
      {"another desktop", "title=Away,class=Away,desktop=1", false},
      {"every desktop", "title=Sticky,class=Sticky,desktop=4294967295", true},
      {"override redirect", "title=Popup,class=Popup,override=1", false},
      {"unmapped", "title=Hidden,class=Hidden,unmapped=1", false},
      {"Latin-1 name only", "name=caf\xe9,class=Cafe", true},
  };
  std::vector<std::string> descriptions;
  for (const auto& c : cases) {
    descriptions.push_back(c.window);
  }
  XWindows windows = make_windows(descriptions);
  auto capture = make_source_capture(::getpid());
  const auto all = listed(*capture);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(find(all, windows[i]) != nullptr, cases[i].listed);
  }

  const SourceWindow* plain = find(all, windows[0]);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->title, "Editor");
  EXPECT_EQ(plain->app_name, "");
  EXPECT_EQ(plain->x, 10);
  EXPECT_EQ(plain->y, 20);
  EXPECT_EQ(plain->width, 300U);
  EXPECT_EQ(plain->height, 200U);
  ASSERT_NE(find(all, windows[16]), nullptr);
  EXPECT_EQ(find(all, windows[16])->title, "caf\xc3\xa9");

  // Made later is higher: the list holds the latest first.
  const auto at = [&](std::size_t i) {
    return std::ranges::find(all, static_cast<std::uint64_t>(windows[i]), &SourceWindow::id) -
           all.begin();
  };
  EXPECT_LT(at(16), at(13));
  EXPECT_LT(at(13), at(0));

  // The owner's executable names the application; our own windows show once we are not "us".
  const auto others = listed(*make_source_capture(0));
  ASSERT_NE(find(others, windows[11]), nullptr);
  EXPECT_EQ(find(others, windows[11])->app_name, "capture_test");

  // A window that has gone is gone from the list.
  windows.close();
  EXPECT_EQ(find(listed(*capture), windows[0]), nullptr);
}

// Under openbox: the managed clients from its stacking list, top first, at their client areas.
TEST_F(X11SourcesTest, WindowRulesUnderAWindowManager) {
  auto wm = WindowManager::start();
  if (!wm && std::system("command -v openbox >/dev/null") != 0) {
    GTEST_SKIP() << "openbox is not installed";
  }
  ASSERT_TRUE(wm) << wm.error();
  XWindows windows = make_windows(
      {"title=Lower,class=Lower,size=320x240", "title=Upper,class=Upper,size=200x100,color=ff0000",
       "title=Popup,class=Popup,override=1", "class=Palette,type=utility"});
  auto capture = make_source_capture(::getpid());
  const auto all = listed(*capture);
  const SourceWindow* lower = find(all, windows[0]);
  const SourceWindow* upper = find(all, windows[1]);
  ASSERT_NE(lower, nullptr);
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(find(all, windows[2]), nullptr);
  EXPECT_EQ(find(all, windows[3]), nullptr);
  EXPECT_LT(upper - all.data(), lower - all.data());
  EXPECT_EQ(upper->width, 200U);
  EXPECT_EQ(upper->height, 100U);

  // The root coordinates are where the client's pixels are on the screen.
  auto seen = capture->capture_window(windows[1]);
  ASSERT_TRUE(seen) << seen.error();
  ASSERT_TRUE(seen->has_value());
  EXPECT_EQ((*seen)->width, 200U);
  EXPECT_EQ((*seen)->height, 100U);
  expect_plain(**seen, {255, 0, 0, 255});
}

TEST_F(X11SourcesTest, IconsNearestTo32AtThatSize) {
  struct Case {
    const char* name;
    std::string icon;
    std::optional<Rgba> colour;
  };

  const std::vector<Case> cases = {
      {"exact size among others", "icon=0000ff:16x16:ff0000:32x32:00ff00:64x64",
       Rgba{255, 0, 0, 255}},
      {"only a larger one, shrunk", "icon=00ff00:64x48", Rgba{0, 255, 0, 255}},
      {"only a smaller one, grown", "icon=0000ff:16x16", Rgba{0, 0, 255, 255}},
      {"the nearer of two", "icon=ff0000:128x128:00ff00:24x24", Rgba{0, 255, 0, 255}},
      {"hints pixmap", "hints-icon=ffff00:48x48", Rgba{255, 255, 0, 255}},
      {"_NET_WM_ICON before the hints", "icon=ff0000:32x32,hints-icon=ffff00:48x48",
       Rgba{255, 0, 0, 255}},
      {"none", "", std::nullopt},
  };
  std::vector<std::string> descriptions;
  for (const auto& c : cases) {
    descriptions.push_back("title=I,class=Icon," + c.icon);
  }
  XWindows windows = make_windows(descriptions);
  auto capture = make_source_capture(0);
  const auto all = listed(*capture);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto icon = capture->window_icon(windows[i]);
    const SourceWindow* window = find(all, windows[i]);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(icon.has_value(), cases[i].colour.has_value());
    ASSERT_EQ(window->icon.has_value(), cases[i].colour.has_value());
    if (icon) {
      EXPECT_EQ(icon->width, 32U);
      EXPECT_EQ(icon->height, 32U);
      expect_plain(*icon, *cases[i].colour);
      expect_plain(*window->icon, *cases[i].colour);
    }
  }
  // Any window's icon is read, listed or not; a window that is not there has none.
  EXPECT_FALSE(capture->window_icon(0x7fffffffU));
}

TEST_F(X11SourcesTest, PicturesOfMonitorsAndWindows) {
  set_monitors({"left=1280x1024+0+0", "right=1920x1200+1280+0"});
  velmora::testing::paint_root(0xff0000);
  // The upper window covers the lower one: its own pixels still come back.
  XWindows windows = make_windows({"title=Covered,class=Green,size=200x100,pos=100+100,"
                                   "color=00ff00",
                                   "title=Cover,class=Blue,size=400x300,pos=0+0,color=0000ff"});
  auto capture = make_source_capture(0);

  auto monitor = capture->capture_monitor(1);
  ASSERT_TRUE(monitor) << monitor.error();
  ASSERT_TRUE(monitor->has_value());
  EXPECT_EQ((*monitor)->width, 1920U);
  EXPECT_EQ((*monitor)->height, 1200U);
  expect_plain(**monitor, {255, 0, 0, 255});

  auto covered = capture->capture_window(windows[0]);
  ASSERT_TRUE(covered) << covered.error();
  ASSERT_TRUE(covered->has_value());
  EXPECT_EQ((*covered)->width, 200U);
  EXPECT_EQ((*covered)->height, 100U);
  expect_plain(**covered, {0, 255, 0, 255});

  // Nothing there is no source, not an error.
  auto beyond = capture->capture_monitor(2);
  ASSERT_TRUE(beyond);
  EXPECT_FALSE(beyond->has_value());
  auto missing = capture->capture_window(0x7fffffffU);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST(X11SourcesWithoutDisplay, ListsAndCapturesFailNamingTheDisplay) {
  std::optional<std::string> saved;
  if (const char* old = std::getenv("DISPLAY")) {
    saved = old;
  }
  ::setenv("DISPLAY", ":65002", 1);
  auto capture = make_source_capture(0);
  auto listing = capture->list_sources();
  auto monitor = capture->capture_monitor(0);
  auto window = capture->capture_window(1);
  auto icon = capture->window_icon(1);
  if (saved) {
    ::setenv("DISPLAY", saved->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  const std::string text = "cannot open X display :65002";
  ASSERT_FALSE(listing.monitors);
  EXPECT_EQ(listing.monitors.error(), text);
  ASSERT_FALSE(listing.windows);
  EXPECT_EQ(listing.windows.error(), text);
  ASSERT_FALSE(monitor);
  EXPECT_EQ(monitor.error(), text);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), text);
  EXPECT_FALSE(icon);
}

}  // namespace
}  // namespace velmora::capture
