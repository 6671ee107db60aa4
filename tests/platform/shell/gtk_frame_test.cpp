// The GTK shell under openbox on a display of its own: a decorated window's frame and client
// area answer apart, read against what the window manager announces, and the page hears its
// window move and resize with the values the shell answers.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// clang-format off
// GoogleTest before Xlib, whose None and Bool macros break its templates.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

#include "fakes/private_xvfb.h"
#include "fakes/x_windows.h"
#include "platform/shell/app_config.h"
#include "platform/shell/shell.h"
#include "tests/platform/shell/env_guard.h"
#include "tests/platform/shell/shell_watchdog.h"

namespace velmora::shell {
namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/assets/geometry.js"></script>
</head><body>geometry</body></html>)";

constexpr const char* kScript = R"JS(
const ipc = window.__VELMORA_IPC__;
const report = (name, payload) => ipc.invoke("report", { name, payload });
ipc.listen("velmora://move", (payload) => report("move", payload));
ipc.listen("velmora://resize", (payload) => report("resize", payload));
report("listening", null);
)JS";

// What the window manager says of its one client: the frame's extents and where the client
// area lies on the screen.
struct Managed {
  long left = 0, right = 0, top = 0, bottom = 0;
  int client_x = 0, client_y = 0;
};

std::optional<Managed> read_managed(Display* display) {
  const Window root = DefaultRootWindow(display);
  auto property = [&](Window window, const char* name, Atom type, unsigned long want) {
    Atom got_type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type,
                           &got_type, &format, &items, &left, &data) == Success &&
        data != nullptr) {
      if (format == 32 && items >= want) {
        const auto* values = reinterpret_cast<const long*>(data);
        out.assign(values, values + items);
      }
      XFree(data);
    }
    return out;
  };
  const auto clients = property(root, "_NET_CLIENT_LIST", XA_WINDOW, 1);
  if (clients.size() != 1) {
    return std::nullopt;
  }
  const auto client = static_cast<Window>(clients[0]);
  const auto extents = property(client, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
  if (extents.size() != 4) {
    return std::nullopt;
  }
  Managed m{extents[0], extents[1], extents[2], extents[3], 0, 0};
  Window child = 0;
  XTranslateCoordinates(display, client, root, 0, 0, &m.client_x, &m.client_y, &child);
  return m;
}

// What one run saw: the geometry when the page heard its move, and the resize it heard.
struct Seen {
  std::optional<Managed> managed;
  Position inner_position{-1, -1};
  Position outer_position{-1, -1};
  Size inner_size;
  Size outer_size;
  json::Value moved;
  json::Value resized;
};

// The test's page listens; the shell moves the window to `to` (physical), then sizes it to
// 360 x 240 logical pixels. GDK_SCALE, read when GTK starts, sets the scale (one process a case).
class GtkShellFrame : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    bool missing = false;
    xvfb_ = velmora::testing::PrivateXvfb::start(why, missing, "2560x1600x24");
    if (missing) {
      GTEST_SKIP() << "Xvfb is not installed: " << why;
    }
    ASSERT_NE(xvfb_, nullptr) << why;
    auto wm = velmora::testing::WindowManager::start();
    if (!wm && std::system("command -v openbox >/dev/null") != 0) {
      GTEST_SKIP() << "openbox is not installed";
    }
    ASSERT_TRUE(wm) << wm.error();
    wm_.emplace(std::move(*wm));
  }

  Seen run(Position to) {
    Seen seen;
    Display* display = XOpenDisplay(nullptr);
    EXPECT_NE(display, nullptr);
    if (display == nullptr) {
      return seen;
    }
    testing::TempHome home;
    AppConfig config = default_app_config();
    config.assets = AssetStore::from_plain({{"/index.html", "<html></html>"},
                                            {"/geometry.html", kPage},
                                            {"/assets/geometry.js", kScript}});
    config.windows.clear();
    WindowOptions window;
    window.label = kMainWindow;
    window.url = "velmora://app/geometry.html";
    window.title = "frame test";
    window.size = {400, 300};
    window.decorations = true;
    config.windows.push_back(window);
    GtkShellOptions options;
    options.single_instance = false;
    auto shell = make_gtk_shell(config, {"velmora_shell_gtk_frame_test"}, options);

    enum class Step { listening, moving, resizing } step = Step::listening;
    const json::Value moved_to{{"x", to.x}, {"y", to.y}};
    ipc::set_call_handler([&](ipc::Call call, ipc::Responder responder) {
      const auto& args = std::get<json::Value>(call.payload);
      std::move(responder).ok(nullptr);
      const std::string name = args["name"];
      const json::Value& payload = args["payload"];
      // The window manager places the frame: its origin is the position asked for.
      if (name == "listening" && step == Step::listening) {
        step = Step::moving;
        EXPECT_TRUE(shell->set_position(kMainWindow, to));
      } else if (name == "move" && step == Step::moving && payload == moved_to) {
        seen.moved = payload;
        seen.managed = read_managed(display);
        seen.inner_position = shell->inner_position(kMainWindow).value_or(Position{-1, -1});
        seen.outer_position = shell->outer_position(kMainWindow).value_or(Position{-1, -1});
        seen.inner_size = shell->inner_size(kMainWindow).value_or(Size{});
        seen.outer_size = shell->outer_size(kMainWindow).value_or(Size{});
        step = Step::resizing;
        EXPECT_TRUE(shell->set_size(kMainWindow, {360, 240}));
      } else if (name == "resize" && step == Step::resizing &&
                 payload["width"].get<int>() != seen.inner_size.width) {
        seen.resized = payload;
        shell->exit(0);
      }
    });
    int code = 0;
    {
      testing::Watchdog watchdog(*shell, std::chrono::seconds(60));
      code = shell->run();
    }
    ipc::set_call_handler(nullptr);
    shell.reset();
    XCloseDisplay(display);
    EXPECT_EQ(code, 0) << "the page did not hear the move and the resize (2: timed out)";
    return seen;
  }

  std::unique_ptr<velmora::testing::PrivateXvfb> xvfb_;
  std::optional<velmora::testing::WindowManager> wm_;
};

TEST_F(GtkShellFrame, FrameAndClientAreaAnswerApartAndThePageHearsMovesAndResizes) {
  const Seen seen = run({200, 120});
  ASSERT_TRUE(seen.managed) << "openbox announced no frame";
  const Managed& m = *seen.managed;
  EXPECT_GT(m.top, 0) << "openbox draws a title bar";
  EXPECT_EQ(seen.outer_position, (Position{200, 120}));
  EXPECT_EQ(seen.inner_position, (Position{m.client_x, m.client_y}));
  EXPECT_EQ(seen.inner_position,
            (Position{200 + static_cast<int>(m.left), 120 + static_cast<int>(m.top)}));
  EXPECT_EQ(seen.inner_size, (Size{400, 300}));
  EXPECT_EQ(seen.outer_size, (Size{400 + static_cast<int>(m.left + m.right),
                                   300 + static_cast<int>(m.top + m.bottom)}));
  EXPECT_EQ(seen.resized, (json::Value{{"width", 360}, {"height", 240}}));
}

// At scale 2 positions and sizes are physical both ways, while set_size stays logical.
TEST_F(GtkShellFrame, AtScaleTwoGeometryIsInPhysicalPixels) {
  ::setenv("GDK_SCALE", "2", 1);
  const Seen seen = run({400, 240});
  ::unsetenv("GDK_SCALE");
  EXPECT_EQ(seen.moved, (json::Value{{"x", 400}, {"y", 240}}));
  EXPECT_EQ(seen.outer_position, (Position{400, 240}));
  EXPECT_EQ(seen.inner_size, (Size{800, 600}));
  EXPECT_EQ(seen.resized, (json::Value{{"width", 720}, {"height", 480}}));
}

}  // namespace
}  // namespace velmora::shell
