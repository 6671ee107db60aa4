// The receiver window's page in WebKitGTK: the harness runs the GTK shell under the test
// display with the cast stand-in's fake engine; a scripted video cast opens the window, whose
// own page places the cast surface and shapes the window. The test reads the surface's and
// the window's X shapes and the screen's pixels back, and acts as the user with xdotool.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// clang-format off
// GoogleTest before Xlib, whose None and Bool macros break its templates.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
// clang-format on

#include "base/process.h"
#include "records/json/value.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::receiver {
namespace {

using native_webrtc::testing::HookHarness;

constexpr auto kWait = std::chrono::seconds(30);
// The page's layout in the normal window mode: a top bar and a chin around the stage, a cast
// bar 16 px inside the stage's sides and bottom.
constexpr int kTopBar = 13;
constexpr int kChin = 13;
constexpr int kBarInset = 16;
// What the stand-in's picture paints the surface with.
constexpr unsigned long kPicture = 0x20C040;

constexpr const char* kVideoCast =
    R"j({"supported":true,"enabled":true,"phase":"running","deviceName":"Velmora投屏_(pc)",)j"
    R"j("bindIp":"","protocols":["dlna"],"error":null,"playback":{"active":true,"token":"t-1",)j"
    R"j("kind":"video","source":"url","protocol":"dlna","state":"playing","controls":15,)j"
    R"j("positionMs":5000,"durationMs":60000,"volume":1.0,"muted":false,"hasVideo":true,)j"
    R"j("videoWidth":1280,"videoHeight":720,"videoFps":30.0}})j";

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

class ReceiverWindowWebKit : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs the test display (scripts/test-env.sh)";
    }
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // Main stays hidden (--autostart); without --adapters no receiver binds a port.
    h_ = std::make_unique<HookHarness>(
        std::vector<std::string>{"--shell", "gtk", "--autostart", "--test-hooks"},
        std::vector<std::string>{"env", "DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1"});
    auto installed =
        h_->call("test_cast_engine", {{"action", "install"}, {"status", *json::parse(kVideoCast)}});
    ASSERT_EQ(installed["ok"], true) << installed.dump();
    // The page logs its window state once it has mounted.
    ASSERT_TRUE(wait_until([&] { return log_count("[Pontiro Control] 沉浸态对齐 ") >= 1; }))
        << "the receiver page did not mount";
    ASSERT_TRUE(wait_until([&] { return surface() != 0; })) << "the page placed no cast surface";
    surface_ = surface();
    owner_ = parent_of(surface_);
    ASSERT_NE(owner_, 0u);
  }

  void TearDown() override {
    h_.reset();
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  json::Value call(const std::string& cmd, json::Value args = json::Value::object()) {
    return h_->call(cmd, std::move(args));
  }

  Window surface() {
    auto answer = call("test_cast_surface", {{"action", "window"}});
    return answer["ok"] == true ? static_cast<Window>(answer["result"].get<std::uint64_t>()) : 0;
  }

  bool wait_until(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The harness's last lines, for a failure to show what the window was doing.
  std::string log_tail(std::size_t lines = 40) const {
    std::ifstream in(h_->dir() / "stderr.txt");
    std::vector<std::string> kept;
    for (std::string line; std::getline(in, line);) {
      kept.push_back(std::move(line));
      if (kept.size() > lines) {
        kept.erase(kept.begin());
      }
    }
    std::string out;
    for (const auto& line : kept) {
      out += line + "\n";
    }
    return out;
  }

  std::size_t log_count(const std::string& needle) const {
    std::ifstream in(h_->dir() / "stderr.txt");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::size_t n = 0;
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }

  static void xdotool(const std::vector<std::string>& args) {
    base::ProcessSpec launch;
    launch.argv = {"xdotool"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.stdout_mode = base::Stdio::null;
    auto done = base::run(launch, std::chrono::seconds(10));
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(done->status.shell_code(), 0);
  }

  // --- the display -----------------------------------------------------------------------------

  Window parent_of(Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) {
      return 0;
    }
    if (children != nullptr) {
      XFree(children);
    }
    return parent;
  }

  // Relative to the parent: the surface's place in the receiver window's client area.
  Rect geometry(Window window) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, window, &a) == 0 || a.map_state != IsViewable) {
      return {};
    }
    return {a.x, a.y, a.width, a.height};
  }

  std::vector<XRectangle> shape(Window window) {
    int count = 0;
    int ordering = 0;
    std::vector<XRectangle> out;
    XRectangle* rects = XShapeGetRectangles(display_, window, ShapeBounding, &count, &ordering);
    for (int i = 0; i < count; ++i) {
      out.push_back(rects[i]);
    }
    if (rects != nullptr) {
      XFree(rects);
    }
    return out;
  }

  // Whether the window's bounding shape holds the point (window coordinates).
  bool shows(Window window, int x, int y) {
    for (const auto& r : shape(window)) {
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) {
        return true;
      }
    }
    return false;
  }

  // How many separate runs of row y between x0 and x1 the shape leaves out.
  int holes_in_row(Window window, int y, int x0, int x1) {
    int runs = 0;
    bool in_hole = false;
    for (int x = x0; x < x1; ++x) {
      const bool hole = !shows(window, x, y);
      runs += hole && !in_hole ? 1 : 0;
      in_hole = hole;
    }
    return runs;
  }

  std::pair<int, int> on_screen(Window window, int x, int y) {
    int sx = 0;
    int sy = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &sx, &sy, &child);
    return {sx, sy};
  }

  // 0xRRGGBB on the screen at the window's point: whatever lies on top there.
  unsigned long screen_pixel(Window window, int x, int y) {
    const auto [sx, sy] = on_screen(window, x, y);
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), sx, sy, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
      return 0xFFFFFFFF;
    }
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }

  // The screen's pixels over a rectangle of the window, row by row (0xRRGGBB).
  std::vector<unsigned long> screen_pixels(Window window, const Rect& area) {
    const auto [sx, sy] = on_screen(window, area.x, area.y);
    std::vector<unsigned long> out;
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), sx, sy, static_cast<unsigned>(area.width),
                  static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
      return out;
    }
    for (int y = 0; y < area.height; ++y) {
      for (int x = 0; x < area.width; ++x) {
        out.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
      }
    }
    XDestroyImage(image);
    return out;
  }

  // The surface shows the square picture fitted to its height and pure black beside it; the
  // page's own colours are neither.
  static bool is_surface(unsigned long rgb) {
    auto near = [](unsigned long a, unsigned long b) {
      return (a > b ? a - b : b - a) <= 0x18;
    };
    return rgb == 0 ||
           (near(rgb >> 16, kPicture >> 16) && near((rgb >> 8) & 0xFF, (kPicture >> 8) & 0xFF) &&
            near(rgb & 0xFF, kPicture & 0xFF));
  }

  // The stage as the page lays it out in the normal window mode, read from the client area.
  Rect windowed_stage() {
    const Rect client = geometry(owner_);
    return {0, kTopBar, client.width, client.height - kTopBar - kChin};
  }

  void move_pointer(Window window, int x, int y) {
    const auto [sx, sy] = on_screen(window, x, y);
    xdotool({"mousemove", std::to_string(sx), std::to_string(sy)});
  }

  void paint_picture(const Rect& area) {
    auto drawn = call(
        "test_cast_surface",
        {{"action", "present"}, {"width", area.width}, {"height", area.height}, {"rgb", kPicture}});
    ASSERT_EQ(drawn["result"], true) << drawn.dump();
  }

  Display* display_ = nullptr;
  std::unique_ptr<HookHarness> h_;
  Window surface_ = 0;
  Window owner_ = 0;
};

TEST_F(ReceiverWindowWebKit, TheSurfaceCoversTheStageExceptWhereTheCastBarIs) {
  // The page fits the window to the video, then lays the surface over its stage.
  Rect stage;
  ASSERT_TRUE(wait_until([&] {
    stage = windowed_stage();
    const Rect placed = geometry(surface_);
    return stage.width > 0 && placed.x == stage.x && placed.y == stage.y &&
           placed.width == stage.width && placed.height == stage.height;
  })) << "surface "
      << geometry(surface_).width << "x" << geometry(surface_).height
      << " at y=" << geometry(surface_).y << ", stage " << stage.width << "x" << stage.height;
  ASSERT_NO_FATAL_FAILURE(paint_picture(stage));

  // A pointer move shows the cast bar; resting on it (through its hole) keeps it shown.
  const int bar_y = stage.height - kBarInset - 4;
  ASSERT_NO_FATAL_FAILURE(move_pointer(surface_, stage.width / 2, stage.height / 2));
  ASSERT_NO_FATAL_FAILURE(move_pointer(surface_, stage.width / 2 + 20, stage.height / 2));
  ASSERT_TRUE(wait_until([&] { return !shows(surface_, stage.width / 2, bar_y); }))
      << "the shown cast bar is not cut out of the surface";
  ASSERT_NO_FATAL_FAILURE(move_pointer(surface_, stage.width / 2, bar_y));

  struct Point {
    const char* where;
    int x, y;
    bool covered;
  };

  // The cut-out is the bar alone: the stage around it stays covered.
  const Point points[] = {
      {"middle of the stage", stage.width / 2, stage.height / 2, true},
      {"left of the bar", kBarInset / 2, bar_y, true},
      {"right of the bar", stage.width - kBarInset / 2, bar_y, true},
      {"below the bar", stage.width / 2, stage.height - kBarInset / 2, true},
      {"inside the bar", stage.width / 2 + 60, bar_y, false},
      {"top of the stage", stage.width / 2, 4, true},
  };
  for (const auto& p : points) {
    SCOPED_TRACE(p.where);
    EXPECT_EQ(shows(surface_, p.x, p.y), p.covered);
    // What the screen shows there: the surface, or the page's bar through the hole, once the
    // page has repainted what the new shape exposed.
    EXPECT_TRUE(wait_until([&] {
      return is_surface(screen_pixel(surface_, p.x, p.y)) == p.covered;
    })) << std::hex
        << screen_pixel(surface_, p.x, p.y);
  }
  // The top bar and the chin are the page's, never the picture's (once the page has repainted
  // what an earlier placement of the surface left there: a loaded machine's page can lag).
  EXPECT_TRUE(
      wait_until([&] { return !is_surface(screen_pixel(owner_, stage.width / 2, kTopBar / 2)); }));
  EXPECT_TRUE(wait_until([&] {
    return !is_surface(screen_pixel(owner_, stage.width / 2, stage.y + stage.height + 6));
  })) << std::hex
      << screen_pixel(owner_, stage.width / 2, stage.y + stage.height + 6);
  EXPECT_GE(log_count("[Cast] surface region 重建 " + std::to_string(stage.width) + "x" +
                      std::to_string(stage.height) + " radius=14 cutouts=1"),
            1u);
}

// The shell tells the page of each move and resize: it logs the frame's geometry, shapes the
// window to its new size and lays the surface over the new stage.
TEST_F(ReceiverWindowWebKit, MovesAndResizesOfTheWindowReachItsPage) {
  // The page's geometry lines, for the checks and for a failure's message.
  const auto geometry_lines = [&] {
    std::ifstream in(h_->dir() / "stderr.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.find("[Pontiro Control] 窗口几何 ") != std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  };
  const auto shown_lines = [&] {
    std::string text;
    for (const auto& line : geometry_lines()) {
      text += line + "\n";
    }
    return text;
  };
  // The page may still be fitting the window when the test moves it, and then logs the move and
  // its fit as one resize: the move's line is known by its origin alone, the resize's by its
  // size too.
  const auto logged = [&](const std::string& kind_and_size, const std::string& origin) {
    const std::string ending = "@" + origin + " 沉浸=false/false";
    for (const auto& line : geometry_lines()) {
      const auto at = line.find("窗口几何 " + kind_and_size);
      if (at != std::string::npos && line.find(ending, at) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  const Rect client = geometry(owner_);
  ASSERT_GT(client.width, 0);
  xdotool({"windowmove", std::to_string(owner_), "150", "100"});
  EXPECT_TRUE(wait_until([&] { return logged("", "150,100"); }))
      << "no geometry line for the move:\n"
      << shown_lines();

  xdotool({"windowsize", std::to_string(owner_), "700", "500"});
  EXPECT_TRUE(wait_until([&] { return logged("resized 700x500", "150,100"); }))
      << "no geometry line for the resize:\n"
      << shown_lines();
  // Shaped anew: the old, larger outline would still show the new corner.
  EXPECT_TRUE(wait_until([&] {
    return shows(owner_, 350, 499) && !shows(owner_, 698, 498) && !shows(owner_, 1, 1);
  })) << "the window's rounded shape did not follow the resize";
  EXPECT_TRUE(wait_until([&] {
    const Rect placed = geometry(surface_);
    return placed.y == kTopBar && placed.width == 700 && placed.height == 500 - kTopBar - kChin;
  })) << "the surface did not follow the stage";
}

TEST_F(ReceiverWindowWebKit, TheWindowIsRoundedAndSquareInCastFullScreen) {
  Rect client;
  // The page rounds the window with 22 px corners.
  ASSERT_TRUE(wait_until([&] {
    client = geometry(owner_);
    return client.width > 100 && !shows(owner_, 2, 2) && shows(owner_, client.width / 2, 0) &&
           shows(owner_, 0, client.height / 2) && shows(owner_, 22, 22) &&
           !shows(owner_, client.width - 3, client.height - 3);
  })) << "the receiver window is not rounded";
  const Rect stage = windowed_stage();
  ASSERT_TRUE(wait_until([&] { return geometry(surface_).height == stage.height; }));
  // The surface's own corners are rounded too.
  EXPECT_FALSE(shows(surface_, 1, 1));

  // A double click on the picture is the cast full screen: no chrome, no rounded corners.
  const auto [x, y] = on_screen(surface_, stage.width / 2, stage.height / 2);
  xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2", "--delay",
           "120", "1"});
  ASSERT_TRUE(wait_until([&] { return shows(owner_, 0, 0); }))
      << "the window kept its rounded corners in full screen";
  client = geometry(owner_);
  EXPECT_TRUE(shows(owner_, client.width - 1, client.height - 1));
  ASSERT_TRUE(wait_until([&] {
    const Rect placed = geometry(surface_);
    return placed.y == 0 && placed.height == client.height;
  })) << "the surface does not fill the window in full screen";
  EXPECT_TRUE(wait_until([&] { return shows(surface_, 0, 0); })) << "the surface kept its corners";

  // The floating toolbar is bare here: each of its buttons is cut out on its own, without the
  // margin a panel gets, 8 px below the top. The pointer at the top edge brings it.
  ASSERT_NO_FATAL_FAILURE(move_pointer(surface_, 5, 10));
  ASSERT_NO_FATAL_FAILURE(move_pointer(surface_, 6, 12));
  ASSERT_TRUE(wait_until([&] { return holes_in_row(surface_, 20, 0, client.width) >= 2; }))
      << "the toolbar's buttons are not cut out one by one";
  EXPECT_EQ(holes_in_row(surface_, 4, 0, client.width), 0) << "a margin around the buttons";
  EXPECT_TRUE(wait_until(
      [&] { return call("get_receiver_window_state")["result"]["fullscreen"] == true; }));
}

// The title bar's buttons as the screen shows them: each one's ink, told from the bar's own
// colour. A character no installed font has is drawn as a box (its outline, often crossed), so
// no button may be a box; the window's rounded corner may cut off the right side of the last.
TEST_F(ReceiverWindowWebKit, TheTitleBarButtonsShowNoMissingGlyph) {
  Rect client;
  ASSERT_TRUE(wait_until([&] {
    client = geometry(owner_);
    return client.width > 200;
  }));
  // The buttons stand at the bar's right end; its middle is bare. Taken again at each look: the
  // page may still be giving the window its size, and the buttons move with its right edge.
  Rect bar{client.width / 2, 0, client.width - client.width / 2, kTopBar};
  std::vector<unsigned long> pixels;
  std::vector<bool> inside;  // within the window's shape; the screen behind shows elsewhere
  const auto ink = [&](int x, int y) {
    if (!inside[static_cast<std::size_t>(y * bar.width + x)]) {
      return false;
    }
    const unsigned long bg = pixels[static_cast<std::size_t>(y * bar.width)];
    const unsigned long px = pixels[static_cast<std::size_t>(y * bar.width + x)];
    int most = 0;
    for (int shift : {0, 8, 16}) {
      const int a = static_cast<int>((px >> shift) & 0xFF);
      const int b = static_cast<int>((bg >> shift) & 0xFF);
      most = std::max(most, std::abs(a - b));
    }
    return most > 56;
  };

  struct Button {
    int x0, x1;  // columns with ink, half-open
  };

  constexpr int kButtonGap = 5;

  std::vector<Button> buttons;
  const auto find_buttons = [&] {
    client = geometry(owner_);
    if (client.width <= 200) {
      return false;
    }
    bar = {client.width / 2, 0, client.width - client.width / 2, kTopBar};
    pixels = screen_pixels(owner_, bar);
    buttons.clear();
    if (pixels.size() != static_cast<std::size_t>(bar.width * bar.height)) {
      return false;
    }
    inside.assign(pixels.size(), false);
    for (const auto& r : shape(owner_)) {
      for (int y = std::max<int>(r.y, 0); y < std::min(r.y + r.height, bar.height); ++y) {
        for (int x = std::max(r.x - bar.x, 0); x < std::min(r.x + r.width - bar.x, bar.width);
             ++x) {
          inside[static_cast<std::size_t>(y * bar.width + x)] = true;
        }
      }
    }
    // Buttons stand at least 10 px apart; an icon's own parts, such as the full-screen
    // button's corners, closer.
    int gap = kButtonGap;
    for (int x = 0; x < bar.width; ++x) {
      bool inked = false;
      for (int y = 0; y < bar.height && !inked; ++y) {
        inked = ink(x, y);
      }
      if (inked && gap >= kButtonGap) {
        buttons.push_back({x, x + 1});
      } else if (inked) {
        buttons.back().x1 = x + 1;
      }
      gap = inked ? 0 : gap + 1;
    }
    // Sound, pin, minimise, full screen, end of the cast and close.
    return buttons.size() >= 6;
  };
  ASSERT_TRUE(wait_until(find_buttons))
      << buttons.size() << " buttons in the title bar; the harness's last lines:\n"
      << log_tail();

  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const Button& b = buttons[i];
    int top = bar.height;
    int bottom = -1;
    for (int x = b.x0; x < b.x1; ++x) {
      for (int y = 0; y < bar.height; ++y) {
        if (ink(x, y)) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    }
    const auto full = [&](int x0, int y0, int dx, int dy, int n) {
      int inked = 0;
      for (int k = 0; k < n; ++k) {
        inked += ink(x0 + k * dx, y0 + k * dy) ? 1 : 0;
      }
      // A box's sides are solid; the full-screen icon's corners leave a tenth and more out.
      return inked * 10 >= n * 9;
    };
    const int width = b.x1 - b.x0;
    const int height = bottom - top + 1;
    // Its left side and its foot: the corner may have cut its top and right side off.
    const bool box = width >= 4 && height >= 5 && full(b.x0, top, 0, 1, height) &&
                     full(b.x0, bottom, 1, 0, width);
    std::string picture;
    for (int y = 0; y < bar.height; ++y) {
      for (int x = b.x0; x < b.x1; ++x) {
        picture += ink(x, y) ? '#' : '.';
      }
      picture += '\n';
    }
    EXPECT_FALSE(box) << "button " << i + 1 << " of " << buttons.size()
                      << " is a missing glyph's box:\n"
                      << picture;
  }
}

}  // namespace
}  // namespace velmora::receiver
