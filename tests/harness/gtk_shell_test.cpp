// The harness's --shell gtk mode under the test display: windows the back end opens are real X
// windows, events still reach the stdio stream, and --stdio ends the program at end of input.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

// clang-format off
// GoogleTest before Xlib, whose None and Bool macros break its templates.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
// clang-format on

#include "records/json/value.h"
#include "support/await_state.h"
#include "tests/harness/harness_process.h"

namespace velmora::harness {
namespace {

using testing::HarnessProcess;

// Other tests open and close windows on the same display: one vanishing while the top-level
// windows are read is not an error here.
int ignore_x_error(Display* /*display*/, XErrorEvent* /*error*/) {
  return 0;
}

// The top-level window of that title; 0 when there is none.
Window top_level_titled(Display* display, const std::string& title) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return false;
  }
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* name = nullptr;
    if (XGetWindowProperty(display, children[i], net_wm_name, 0, 1024, False, utf8, &type, &format,
                           &items, &left, &name) == Success &&
        name != nullptr) {
      if (type == utf8 && std::string(reinterpret_cast<char*>(name), items) == title) {
        found = children[i];
      }
      XFree(name);
    }
  }
  XFree(children);
  return found;
}

bool has_top_level_titled(Display* display, const std::string& title) {
  return top_level_titled(display, title) != 0;
}

// The harness's window reaches the server once its own main loop has flushed it.
bool x_server_shows_window(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return false;
  }
  XSetErrorHandler(ignore_x_error);
  const bool found =
      velmora::testing::await_state([&] { return has_top_level_titled(display, title); });
  XCloseDisplay(display);
  return found;
}

class GtkShellHarness : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs the test display (scripts/test-env.sh)";
    }
    std::string templ = (std::filesystem::temp_directory_path() / "velmora-gtk-XXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--stdio", "--shell", "gtk", "--data-dir", dir_.string()},
        (dir_ / "stderr.txt").string());
    ASSERT_TRUE(harness_->started());
  }

  void TearDown() override {
    harness_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  json::Value call(int id, const std::string& cmd, json::Value args = json::Value::object()) {
    harness_->write_line(
        json::write_compact(json::Value{{"id", id}, {"cmd", cmd}, {"args", args}}));
    for (;;) {
      auto line = harness_->read_line(std::chrono::seconds(60));
      if (!line) {
        ADD_FAILURE() << "no answer for " << cmd;
        return nullptr;
      }
      auto value = json::parse(*line);
      if (!value) {
        continue;
      }
      if (value->contains("event")) {
        events_.push_back((*value)["event"].get<std::string>());
      } else if ((*value)["id"] == id) {
        return *value;
      }
    }
  }

  // True once the event has come, before or after the answers read so far.
  bool saw_event(const std::string& name) {
    while (std::find(events_.begin(), events_.end(), name) == events_.end()) {
      auto line = harness_->read_line(std::chrono::seconds(20));
      if (!line) {
        return false;
      }
      auto value = json::parse(*line);
      if (value && value->contains("event")) {
        events_.push_back((*value)["event"].get<std::string>());
      }
    }
    return true;
  }

  std::filesystem::path dir_;
  std::unique_ptr<HarnessProcess> harness_;
  std::vector<std::string> events_;
};

TEST_F(GtkShellHarness, ReceiverWindowIsARealXWindowAndEventsReachTheStream) {
  auto made = call(1, "create_phone_receiver_window");
  ASSERT_EQ(made["ok"], true) << made.dump();
  auto state = call(2, "__harness_shell_state");
  ASSERT_TRUE(state["result"]["windows"].contains("phone-receiver-window")) << state.dump();
  EXPECT_EQ(state["result"]["windows"]["phone-receiver-window"]["visible"], true);

  // Events emitted from any thread go through the sink this mode installs.
  auto emitted = call(3, "__harness_emit", {{"event", "after-window"}, {"payload", nullptr}});
  EXPECT_EQ(emitted["ok"], true);
  EXPECT_TRUE(saw_event("after-window"));
  // The X server knows the window by its title.
  EXPECT_TRUE(x_server_shows_window("手机投屏到电脑"));

  harness_->close_stdin();
  EXPECT_EQ(harness_->wait_exit(std::chrono::seconds(30)), 0);
}

// The window plugin answers the real window's geometry: without a window manager the frame is
// the client area, wherever the X server has it.
TEST_F(GtkShellHarness, WindowPluginAnswersTheRealWindowsGeometry) {
  ASSERT_EQ(call(1, "create_phone_receiver_window")["ok"], true);
  ASSERT_TRUE(x_server_shows_window("手机投屏到电脑"));
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XSetErrorHandler(ignore_x_error);
  const Window window = top_level_titled(display, "手机投屏到电脑");
  ASSERT_NE(window, 0u);
  XMoveWindow(display, window, 130, 70);
  XSync(display, False);
  const json::Value receiver{{"label", "phone-receiver-window"}};
  int id = 10;
  auto answer = [&](const char* cmd) {
    return call(++id, cmd, receiver)["result"];
  };
  // The page sizes its window once at mount: read until shell and server agree.
  json::Value size;
  json::Value inner;
  velmora::testing::await_state(
      [&] {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) == 0) {
          return false;
        }
        size = {{"width", attributes.width}, {"height", attributes.height}};
        inner = answer("plugin:window|inner_position");
        return inner == json::Value{{"x", 130}, {"y", 70}} &&
               answer("plugin:window|inner_size") == size;
      },
      velmora::testing::kStateLimit, std::chrono::milliseconds(50));
  EXPECT_EQ(inner, (json::Value{{"x", 130}, {"y", 70}}));
  EXPECT_EQ(answer("plugin:window|outer_position"), inner);
  EXPECT_EQ(answer("plugin:window|inner_size"), size);
  EXPECT_EQ(answer("plugin:window|outer_size"), size);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace velmora::harness
