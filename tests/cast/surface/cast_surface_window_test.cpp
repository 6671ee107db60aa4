// The cast surface in a real receiver window: the harness runs the GTK shell under the test
// display with the recording fake engine; scripted playbacks open the window, the test places
// the surface through update_cast_video_surface and reads its shapes, pixels and focus back,
// and clicks it with xdotool.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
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

namespace velmora::cast {
namespace {

using native_webrtc::testing::HookHarness;

constexpr auto kWait = std::chrono::seconds(30);

constexpr const char* kIdleStatus =
    R"j({"supported":true,"enabled":true,"phase":"running","deviceName":"","bindIp":"",)j"
    R"j("protocols":[],"error":null,"playback":{"active":false,"token":"","kind":"none",)j"
    R"j("source":"none","protocol":null,"state":"idle","controls":0,"positionMs":0,)j"
    R"j("durationMs":0,"volume":0.0,"muted":false,"hasVideo":false,"videoWidth":0,)j"
    R"j("videoHeight":0,"videoFps":0.0}})j";

struct Cutout {
  int x, y, width, height, radius;
};

struct Shape {
  std::vector<XRectangle> rects;

  // kind as GetWindowRgn answers: 1 none, 2 one rectangle, 3 more.
  int kind() const { return rects.empty() ? 1 : rects.size() == 1 ? 2 : 3; }

  std::pair<int, int> box() const {
    if (rects.empty()) {
      return {0, 0};
    }
    int left = INT32_MAX;
    int top = INT32_MAX;
    int right = INT32_MIN;
    int bottom = INT32_MIN;
    for (const auto& r : rects) {
      left = std::min<int>(left, r.x);
      top = std::min<int>(top, r.y);
      right = std::max<int>(right, r.x + r.width);
      bottom = std::max<int>(bottom, r.y + r.height);
    }
    return {right - left, bottom - top};
  }

  bool operator==(const Shape& other) const {
    if (rects.size() != other.rects.size()) {
      return false;
    }
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const auto& a = rects[i];
      const auto& b = other.rects[i];
      if (a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height) {
        return false;
      }
    }
    return true;
  }
};

class CastSurfaceWindow : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs the test display (scripts/test-env.sh)";
    }
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // Without --adapters the cast receiver binds nothing; the fake engine stands in for it. The
    // windows open blank: the receiver page would place the surface and take its presses too.
    h_ = std::make_unique<HookHarness>(
        std::vector<std::string>{"--shell", "gtk", "--blank-pages", "--autostart", "--test-hooks"},
        std::vector<std::string>{"env", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    // The first cast opens the receiver window.
    play("dlna", "1", "video");
    ASSERT_TRUE(wait_until([&] { return receiver_visible(); })) << "the cast opened no window";
  }

  void TearDown() override {
    h_.reset();
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  // A first surface names its owner, the receiver window, whose size its own layout keeps.
  void open_surface() {
    update(0, 0, 10, 10);
    const Window first = surface();
    ASSERT_NE(first, 0u);
    owner_ = parent_of(first);
    ASSERT_NE(owner_, 0u);
    const auto [width, height] = client_size(owner_);
    ASSERT_GE(width, 400);
    ASSERT_GE(height, 300);
  }

  // --- the harness -----------------------------------------------------------------------------

  json::Value call(const std::string& cmd, json::Value args = json::Value::object()) {
    return h_->call(cmd, std::move(args));
  }

  // Every step's status carries its own position, so the status event of that step says the
  // loop's cycle that saw it (and its window work) is done; a main-thread command then runs
  // after the work it posted.
  void step_status(json::Value status) {
    const int marker = ++step_;
    status["playback"]["positionMs"] = marker;
    ASSERT_EQ(call("test_cast_engine", {{"action", "install"}, {"status", status}})["ok"], true);
    for (;;) {
      auto event = h_->next_event(kWait);
      ASSERT_TRUE(event) << "no status event for step " << marker;
      if ((*event)["event"] == "cast-receiver-status" &&
          (*event)["payload"]["playback"]["positionMs"] == marker) {
        break;
      }
    }
    settle();
  }

  void play(const char* protocol, const char* token, const char* kind) {
    json::Value status = *json::parse(kIdleStatus);
    status["playback"]["active"] = true;
    status["playback"]["token"] = token;
    status["playback"]["protocol"] = protocol;
    status["playback"]["kind"] = kind;
    status["playback"]["state"] = "playing";
    step_status(status);
  }

  void stop_playing() { step_status(*json::parse(kIdleStatus)); }

  // A synchronous command: it runs on the main thread after what was posted there before.
  void settle() { (void)call("describe_foreground_window"); }

  void update(int x,
              int y,
              int width,
              int height,
              int radius = 0,
              const std::vector<Cutout>& cutouts = {},
              bool visible = true) {
    json::Value list = json::Value::array();
    for (const auto& c : cutouts) {
      list.push_back(
          {{"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", c.height}, {"radius", c.radius}});
    }
    auto answer = call("update_cast_video_surface", {{"x", x},
                                                     {"y", y},
                                                     {"width", width},
                                                     {"height", height},
                                                     {"visible", visible},
                                                     {"cutouts", list},
                                                     {"radius", radius}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_TRUE(answer["result"].is_null());
    settle();
  }

  Window surface() {
    return static_cast<Window>(
        call("test_cast_surface", {{"action", "window"}})["result"].get<std::uint64_t>());
  }

  std::vector<std::string> engine_calls() {
    std::vector<std::string> calls;
    // Named: a range over a temporary's member would outlive it.
    const json::Value answer = call("test_cast_engine", {{"action", "calls"}});
    for (const auto& c : answer["result"]) {
      calls.push_back(c.get<std::string>());
    }
    return calls;
  }

  bool receiver_visible() {
    auto state = call("__harness_shell_state");
    return state["result"]["windows"].contains("phone-receiver-window") &&
           state["result"]["windows"]["phone-receiver-window"]["visible"] == true;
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

  // --- the display -----------------------------------------------------------------------------

  static base::Finished xdotool(const std::vector<std::string>& args) {
    base::ProcessSpec launch;
    launch.argv = {"xdotool"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.stdout_mode = base::Stdio::capture;
    auto done = base::run(launch, std::chrono::seconds(10));
    EXPECT_TRUE(done) << done.error();
    return done ? *done : base::Finished{};
  }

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

  std::pair<int, int> client_size(Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes) == 0) {
      return {0, 0};
    }
    return {attributes.width, attributes.height};
  }

  XWindowAttributes attributes(Window window) {
    XWindowAttributes out{};
    EXPECT_NE(XGetWindowAttributes(display_, window, &out), 0);
    return out;
  }

  bool mapped(Window window) { return attributes(window).map_state == IsViewable; }

  Shape shape(Window window, int kind) {
    int count = 0;
    int ordering = 0;
    Shape out;
    XRectangle* rects = XShapeGetRectangles(display_, window, kind, &count, &ordering);
    for (int i = 0; i < count; ++i) {
      if (rects[i].width > 0 && rects[i].height > 0) {
        out.rects.push_back(rects[i]);
      }
    }
    if (rects != nullptr) {
      XFree(rects);
    }
    return out;
  }

  // 0xRRGGBB at x, y of the surface.
  unsigned long pixel(Window window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
      return 0xFFFFFFFF;
    }
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }

  std::pair<int, int> on_screen(Window window, int x, int y) {
    int sx = 0;
    int sy = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &sx, &sy, &child);
    return {sx, sy};
  }

  Window focus() {
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display_, &window, &revert);
    return window;
  }

  void focus_elsewhere() {
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }

  Display* display_ = nullptr;
  std::unique_ptr<HookHarness> h_;
  Window owner_ = 0;
  int step_ = 0;
};

TEST_F(CastSurfaceWindow, ShapesAreReadBackAsApplied) {
  ASSERT_NO_FATAL_FAILURE(open_surface());

  struct Row {
    const char* name;
    int radius;
    std::vector<Cutout> cutouts;
    int kind;
    std::pair<int, int> box;
  };

  // A 400 x 300 surface; a rounded outline leaves out its right column and bottom row.
  const Row rows[] = {
      {"rounded with a hole", 14, {{20, 20, 100, 40, 8}}, 3, {399, 299}},
      {"square with a hole", 0, {{20, 20, 100, 40, 0}}, 3, {400, 300}},
      {"a strip off the top", 0, {{0, 0, 400, 10, 0}}, 2, {400, 290}},
      {"everything cut away", 0, {{0, 0, 400, 300, 0}}, 1, {0, 0}},
      {"only empty cut-outs", 0, {{10, 10, 0, 40, 0}, {10, 10, 40, 0, 0}}, 2, {400, 300}},
      {"no cut-outs, rounded", 14, {}, 3, {399, 299}},
  };
  const std::size_t rebuilt = log_count("[Cast] surface region 重建 ");
  const std::size_t placed = log_count("cloaked=0");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    update(0, 0, 400, 300, row.radius, row.cutouts);
    const Window s = surface();
    ASSERT_NE(s, 0u);
    const Shape bounding = shape(s, ShapeBounding);
    EXPECT_EQ(bounding.kind(), row.kind);
    EXPECT_EQ(bounding.box(), row.box);
    // The input shape matches, so a press in a hole reaches the page below.
    EXPECT_TRUE(shape(s, ShapeInput) == bounding);
    const std::string read_back =
        "[Cast] region 回读 kind=" + std::to_string(row.kind) +
        " (1=null 2=simple 3=complex) box=" + std::to_string(row.box.first) + "x" +
        std::to_string(row.box.second) + " cutouts=" + std::to_string(row.cutouts.size());
    EXPECT_EQ(log_count(read_back), row.cutouts.empty() ? 0u : 1u) << read_back;
  }
  EXPECT_EQ(log_count("[Cast] surface region 重建 "), rebuilt + std::size(rows));
  EXPECT_EQ(log_count("cloaked=0"), placed + 1) << "placed once: later rows change the outline";

  // The same request again rebuilds nothing and logs no placement.
  update(0, 0, 400, 300, 14, {});
  EXPECT_EQ(log_count("[Cast] surface region 重建 "), rebuilt + std::size(rows));
  EXPECT_EQ(log_count("[Cast] surface 实位 "), placed + 1);
}

TEST_F(CastSurfaceWindow, RequestsMoreThanSixteenPixelsPastTheClientAreaAreDropped) {
  ASSERT_NO_FATAL_FAILURE(open_surface());
  const auto [cw, ch] = client_size(owner_);

  struct Row {
    int width, height;
    bool applied;
  };

  const Row rows[] = {
      {cw + 16, ch, true}, {cw + 17, ch, false}, {cw, ch + 17, false}, {cw, ch + 16, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    update(0, 0, 300, 300);
    update(0, 0, row.width, row.height);
    const auto size = attributes(surface());
    EXPECT_EQ(std::pair(size.width, size.height),
              row.applied ? std::pair(row.width, row.height) : std::pair(300, 300));
    const std::string warning = "[Cast] 丢弃陈旧 stage rect " + std::to_string(row.width) + "x" +
                                std::to_string(row.height) + "（客户区 " + std::to_string(cw) +
                                "x" + std::to_string(ch) + "）";
    EXPECT_EQ(log_count(warning), row.applied ? 0u : 1u) << warning;
  }
}

TEST_F(CastSurfaceWindow, HiddenOrEmptyRequestsHideTheSurfaceAndCreateNone) {
  update(0, 0, 0, 300);
  update(0, 0, 400, 300, 0, {}, false);
  EXPECT_EQ(surface(), 0u) << "created by a request that cannot show it";
  ASSERT_NO_FATAL_FAILURE(open_surface());

  update(10, 20, 300, 200);
  const Window s = surface();
  ASSERT_NE(s, 0u);
  EXPECT_TRUE(mapped(s));
  // Bound to the running engine at its size.
  const auto calls = engine_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "bind " + std::to_string(s) + " 300x200"),
            calls.end());
  EXPECT_EQ(on_screen(s, 0, 0), on_screen(owner_, 10, 20));

  for (const auto& [width, height, visible] :
       {std::tuple(0, 200, true), std::tuple(300, 0, true), std::tuple(300, 200, false)}) {
    update(10, 20, 300, 200);
    ASSERT_TRUE(mapped(s));
    update(10, 20, width, height, 0, {}, visible);
    EXPECT_FALSE(mapped(s)) << width << "x" << height << " visible=" << visible;
    EXPECT_EQ(surface(), s) << "the surface is kept";
  }

  // It follows the receiver window.
  update(10, 20, 300, 200);
  xdotool({"windowmove", std::to_string(owner_), "120", "90"});
  ASSERT_TRUE(wait_until([&] { return on_screen(owner_, 0, 0) == std::pair(120, 90); }));
  EXPECT_EQ(on_screen(s, 0, 0), std::pair(130, 110));
}

TEST_F(CastSurfaceWindow, RequestsInQuickSuccessionLeaveTheLastOne) {
  ASSERT_NO_FATAL_FAILURE(open_surface());
  // Each is answered before the main thread places it; there they run in the order sent.
  for (int i = 0; i < 30; ++i) {
    auto answer = call("update_cast_video_surface", {{"x", i},
                                                     {"y", 2 * i},
                                                     {"width", 200 + i},
                                                     {"height", 100 + i},
                                                     {"visible", true},
                                                     {"cutouts", json::Value::array()}});
    ASSERT_EQ(answer["ok"], true);
  }
  settle();
  const Window s = surface();
  EXPECT_EQ(on_screen(s, 0, 0), on_screen(owner_, 29, 58));
  const auto size = attributes(s);
  EXPECT_EQ(std::pair(size.width, size.height), std::pair(229, 129));
}

TEST_F(CastSurfaceWindow, APressIsReportedByOnePollAndNeverFocusesTheSurface) {
  ASSERT_NO_FATAL_FAILURE(open_surface());
  update(20, 30, 300, 200);
  const Window s = surface();
  ASSERT_NE(s, 0u);
  (void)call("get_receiver_pointer_state");  // clears what the set-up left
  focus_elsewhere();
  const auto [x, y] = on_screen(s, 50, 60);
  xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  ASSERT_TRUE(wait_until([&] { return log_count("[Cast] 原生画面按下 x=70 y=90") == 1; }));
  auto first = call("get_receiver_pointer_state")["result"];
  EXPECT_EQ(first["castSurfacePressed"], true);
  EXPECT_EQ(first["castSurfaceX"], 70);
  EXPECT_EQ(first["castSurfaceY"], 90);
  EXPECT_EQ(first["overCastSurface"], true);
  auto second = call("get_receiver_pointer_state")["result"];
  EXPECT_EQ(second["castSurfacePressed"], false);
  // The press brought the receiver window forward, never the surface.
  EXPECT_TRUE(wait_until([&] { return focus() == owner_; })) << focus();
  // The page then takes the keyboard back, as a receiver window in front may.
  EXPECT_TRUE(wait_until([&] { return call("focus_cast_webview")["result"] == true; }));

  // Two presses before a read: the second is reported.
  const auto [x1, y1] = on_screen(s, 5, 5);
  const auto [x2, y2] = on_screen(s, 100, 120);
  xdotool({"mousemove", std::to_string(x1), std::to_string(y1), "click", "1", "mousemove",
           std::to_string(x2), std::to_string(y2), "click", "1"});
  ASSERT_TRUE(wait_until([&] { return log_count("[Cast] 原生画面按下 x=120 y=150") == 1; }));
  auto latest = call("get_receiver_pointer_state")["result"];
  EXPECT_EQ(latest["castSurfaceX"], 120);
  EXPECT_EQ(latest["castSurfaceY"], 150);

  // Hiding the surface forgets a press not read yet.
  xdotool({"click", "1"});
  ASSERT_TRUE(wait_until([&] { return log_count("[Cast] 原生画面按下 x=120 y=150") == 2; }));
  stop_playing();
  EXPECT_EQ(call("get_receiver_pointer_state")["result"]["castSurfacePressed"], false);
}

TEST_F(CastSurfaceWindow, TheUrlPictureIsDrawnAndRepaintedOnExpose) {
  ASSERT_NO_FATAL_FAILURE(open_surface());
  update(0, 0, 400, 300);
  const Window s = surface();
  ASSERT_NE(s, 0u);
  EXPECT_EQ(pixel(s, 200, 150), 0u) << "black before any picture";
  auto drawn = call("test_cast_surface",
                    {{"action", "present"}, {"width", 400}, {"height", 300}, {"rgb", 0x20C040}});
  ASSERT_EQ(drawn["result"], true) << drawn.dump();
  auto green = [&](int px, int py) {
    const unsigned long p = pixel(s, px, py);
    return (p >> 16) < 0x40 && ((p >> 8) & 0xFF) > 0xA0 && (p & 0xFF) < 0x60;
  };
  // The square picture fits the height: a 300 x 300 square in the middle, black bars beside it.
  auto fitted = [&] {
    return green(200, 150) && green(55, 5) && green(344, 294) && pixel(s, 5, 150) == 0 &&
           pixel(s, 394, 150) == 0;
  };
  ASSERT_TRUE(wait_until(fitted)) << std::hex << pixel(s, 200, 150) << " " << pixel(s, 5, 150);

  // The server clears it and asks for a paint: the last picture comes back.
  XClearArea(display_, s, 0, 0, 0, 0, True);
  XSync(display_, False);
  EXPECT_TRUE(wait_until(fitted));
}

TEST_F(CastSurfaceWindow, ScriptedPlaybacksOpenTheWindowOncePerCastAndHideTheSurfaceOnce) {
  ASSERT_NO_FATAL_FAILURE(open_surface());
  // The user closes the window while the first cast shows: the cast ends at the engine and the
  // same cast does not bring the window back.
  update(0, 0, 400, 300);
  const Window s = surface();
  ASSERT_NE(s, 0u);
  ASSERT_EQ(call("__harness_close_window", {{"label", "phone-receiver-window"}})["result"],
            "prevent");
  ASSERT_TRUE(wait_until([&] { return !receiver_visible(); }));
  ASSERT_TRUE(wait_until([&] {
    auto calls = engine_calls();
    return std::find(calls.begin(), calls.end(), "end") != calls.end();
  }));
  EXPECT_TRUE(wait_until([&] { return !mapped(s); })) << "the close hides the surface";
  play("dlna", "1", "video");
  EXPECT_FALSE(receiver_visible());

  // A new cast opens it again, with the focus (which GTK sends when it next flushes).
  play("dlna", "2", "video");
  EXPECT_TRUE(receiver_visible());
  ASSERT_TRUE(wait_until([&] { return focus() == owner_; }));

  // DLNA after DLNA leaves the visible window where it is; AirPlay brings it forward.
  focus_elsewhere();
  play("dlna", "3", "audio");
  EXPECT_NE(focus(), owner_);
  play("airplay", "4", "mirror");
  EXPECT_TRUE(wait_until([&] { return focus() == owner_; }));

  // The end hides the surface once: shown again, it stays.
  update(0, 0, 400, 300);
  ASSERT_TRUE(mapped(s));
  stop_playing();
  EXPECT_FALSE(mapped(s));
  update(0, 0, 400, 300);
  stop_playing();
  EXPECT_TRUE(mapped(s));
  // A playback without picture or sound opens nothing.
  play("dlna", "5", "none");
  EXPECT_TRUE(mapped(s));
  EXPECT_EQ(log_count("抢占挂断Velmora会话"), 5u) << "one phone stop per new cast";
}

}  // namespace
}  // namespace velmora::cast
