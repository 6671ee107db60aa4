// The direct road with the picture read back: one harness on the GTK shell, in a namespace of
// the test's own, streams the pattern window (d3d11 capture) to its own receiver, whose window
// shows it on the same display; the test reads the receiver's video surface and finds the
// window's frame counter there, running, at the window's shape, and after a resize.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "base/process.h"
#include "fakes/build_dir.h"
#include "fakes/temp_folder.h"
#include "fakes/x_windows.h"
#include "integration/window_capture/pattern.h"
#include "integration/window_capture/road_support.h"
#include "records/json/value.h"
#include "support/netns.h"
#include "tests/harness/harness_process.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kSurfaceWidth = 800;
constexpr int kSurfaceHeight = 450;

// The harness with its receiver listening on 127.0.0.1 inside the namespace.
class GtkHarness {
public:
  bool start(const Netns& netns, const TempFolder& dir) {
    const auto adapters =
        dir.write("adapters.json",
                  R"([{"id":"wlan0","name":"wlan0","type":"wifi","ip":"127.0.0.1",)"
                  R"("mac":"02:00:00:00:00:01","status":"connected","speed":null,"wifi_band":"5g",)"
                  R"("wifi_ssid":"HomeNet"}])");
    // Main stays hidden (--autostart) so nothing covers the receiver window.
    harness_ = std::make_unique<harness::testing::HarnessProcess>(
        std::vector<std::string>{"--stdio", "--shell", "gtk", "--autostart", "--data-dir",
                                 (dir.path() / "data").string(), "--adapters", adapters.string()},
        (dir.path() / "stderr.txt").string(),
        std::vector<std::string>{"ip", "netns", "exec", netns.name(), "env",
                                 "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    return harness_->started();
  }

  json::Value call(const std::string& cmd,
                   const json::Value& args = json::Value::object(),
                   std::chrono::seconds limit = 60s) {
    const int id = ++next_id_;
    harness_->write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", args}}));
    json::Value answer;
    wait_for_line(
        [&](const std::string& line) {
          auto value = json::parse(line);
          if (value && value->contains("id") && (*value)["id"] == id) {
            answer = *value;
            return true;
          }
          return false;
        },
        limit);
    return answer;
  }

  bool wait_for_line(const std::function<bool(const std::string&)>& stop,
                     std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = harness_->read_line(1s);
      if (line && stop(*line)) {
        return true;
      }
    }
    return false;
  }

private:
  std::unique_ptr<harness::testing::HarnessProcess> harness_;
  int next_id_ = 0;
};

bool wait_until(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void xdotool(const std::vector<std::string>& args) {
  base::ProcessSpec launch;
  launch.argv = {"xdotool"};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.stdout_mode = base::Stdio::null;
  auto done = base::run(launch, std::chrono::seconds(10));
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->status.shell_code(), 0);
}

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where a window of that size stands on the screen.
ScreenRect screen_rect(std::uint32_t window, int width, int height) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* reply =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
  ScreenRect rect{0, 0, width, height};
  if (reply != nullptr) {
    rect.x = reply->dst_x;
    rect.y = reply->dst_y;
  }
  std::free(reply);
  xcb_disconnect(c);
  return rect;
}

bool overlap(const ScreenRect& a, const ScreenRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Whether the window is viewable at that size.
bool shown_at(std::uint32_t window, int width, int height) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  auto* attributes =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  const bool shown = attributes != nullptr && geometry != nullptr &&
                     attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry->width == width &&
                     geometry->height == height;
  std::free(attributes);
  std::free(geometry);
  xcb_disconnect(c);
  return shown;
}

// The surface's picture as RGBx, or empty when it cannot be read.
std::vector<std::uint8_t> surface_picture(std::uint32_t surface) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  auto* reply = xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, surface, 0, 0,
                                                  kSurfaceWidth, kSurfaceHeight, ~0u),
                                    nullptr);
  std::vector<std::uint8_t> rgbx;
  const auto size = static_cast<std::size_t>(kSurfaceWidth) * kSurfaceHeight * 4;
  if (reply != nullptr && static_cast<std::size_t>(xcb_get_image_data_length(reply)) == size) {
    const std::uint8_t* bgrx = xcb_get_image_data(reply);
    rgbx.resize(size);
    for (std::size_t i = 0; i < size; i += 4) {
      rgbx[i] = bgrx[i + 2];
      rgbx[i + 1] = bgrx[i + 1];
      rgbx[i + 2] = bgrx[i];
    }
  }
  std::free(reply);
  xcb_disconnect(c);
  return rgbx;
}

// The counter of a window of that size shown whole on the surface, once above `above`. The
// receiver's page may place the surface in its stage again at any time, so each look first
// places it where the test reads it.
std::optional<std::uint32_t> counter_on_surface(std::uint32_t surface,
                                                int window_width,
                                                int window_height,
                                                std::uint32_t above,
                                                const std::function<bool()>& place) {
  std::optional<std::uint32_t> found;
  wait_until([&] {
    if (!place()) {
      return false;
    }
    const auto rgbx = surface_picture(surface);
    if (rgbx.empty()) {
      return false;
    }
    const pattern::Frame picture{rgbx, kSurfaceWidth, kSurfaceHeight};
    found = pattern::window_counter(picture, window_width, window_height);
    return found && *found > above;
  });
  return found && *found > above ? found : std::nullopt;
}

TEST(WindowCaptureRoads, DirectStreamShowsTheWindowInOurReceiversWindow) {
  if (std::getenv("DISPLAY") == nullptr || std::system("command -v openbox >/dev/null") != 0 ||
      std::system("command -v xdotool >/dev/null") != 0) {
    GTEST_SKIP() << "needs the test display, openbox and xdotool";
  }
  auto netns = Netns::create(unique_netns_name("vwcd"));
  if (!netns && netns.error().not_permitted) {
    GTEST_SKIP() << "no network namespaces here: " << netns.error().text;
  }
  ASSERT_TRUE(netns) << netns.error().text;
  ASSERT_TRUE(run_ip({"-n", netns->name(), "link", "set", "lo", "up"}));
  std::string why;
  const auto wm = Openbox::start(why);
  ASSERT_TRUE(wm) << why;
  auto windows = XWindows::make(pattern_program(), {"640x480"});
  ASSERT_TRUE(windows) << windows.error();
  const std::uint32_t id = (*windows)[0];
  TempFolder dir;
  GtkHarness h;
  ASSERT_TRUE(h.start(*netns, dir));
  ASSERT_EQ(h.call("start_receiver")["ok"], true);
  ASSERT_TRUE(h.wait_for_line(
      [](const std::string& line) { return line.find(R"("phase":"listening")") != line.npos; }));
  const json::Value start = direct_window_start(id);
  auto reply = h.call("start_direct_streaming", start);
  ASSERT_EQ(reply["result"]["success"], true) << reply.dump();
  ASSERT_TRUE(wait_until([&] {
    auto state = h.call("__harness_shell_state");
    return state["result"]["windows"].contains("phone-receiver-window") &&
           state["result"]["windows"]["phone-receiver-window"]["visible"] == true;
  }));
  xdotool({"search", "--name", "手机投屏到电脑", "windowsize", std::to_string(kSurfaceWidth),
           std::to_string(kSurfaceHeight)});
  const auto place = [&] {
    return h.call("update_receiver_video_surface", {{"x", 0},
                                                    {"y", 0},
                                                    {"width", kSurfaceWidth},
                                                    {"height", kSurfaceHeight},
                                                    {"visible", true},
                                                    {"cutouts", json::Value::array()}})["ok"] ==
           true;
  };
  ASSERT_TRUE(wait_until(place));
  const auto text = h.call("describe_foreground_window")["result"].get<std::string>();
  const std::string key = "视频浮层=[hwnd=0x";
  const auto at = text.find(key);
  ASSERT_NE(at, std::string::npos) << text;
  const auto surface =
      static_cast<std::uint32_t>(std::stoul(text.substr(at + key.size()), nullptr, 16));
  // The receiver's page places the surface in its stage too, once it has seen the resize: the
  // test's placement is made again until it holds across half a second.
  ASSERT_TRUE(wait_until([&] {
    if (!place() || !shown_at(surface, kSurfaceWidth, kSurfaceHeight)) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return shown_at(surface, kSurfaceWidth, kSurfaceHeight);
  })) << "the surface does not stay where the test places it";
  // Nothing may cover the captured window: with no compositor its picture would be the
  // receiver's own, which shows that picture again. It goes to the other half of the screen.
  const ScreenRect shown = screen_rect(surface, kSurfaceWidth, kSurfaceHeight);
  configure_window(id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, shown.x >= 640 ? 20 : 1260, 560);
  ASSERT_TRUE(wait_until([&] { return !overlap(screen_rect(id, 640, 480), shown); }))
      << "the pattern window stays under the receiver's";

  const auto log_text = [&] {
    std::ifstream in(dir.path() / "stderr.txt");
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  // The harness's last lines, for a picture that does not come.
  const auto log_tail = [&] {
    const std::string log = log_text();
    return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  };

  // The window's counter, running, in the 4:3 area the fit leaves between bars.
  auto first = counter_on_surface(surface, 640, 480, 0, place);
  ASSERT_TRUE(first) << "the window's pattern never showed\n" << log_tail();
  auto later = counter_on_surface(surface, 640, 480, *first, place);
  ASSERT_TRUE(later) << "the picture stopped at " << *first << "\n" << log_tail();
  // Resized to the surface's shape, the window fills it.
  configure_window(id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, 960, 540);
  EXPECT_TRUE(counter_on_surface(surface, 960, 540, *later, place))
      << "the resize was not followed";

  windows->close();
  const auto closed_logged = [&] {
    return log_text().find("[GST BUS] Error: Selected window is no longer available") !=
           std::string::npos;
  };
  EXPECT_TRUE(wait_until(closed_logged));
  EXPECT_EQ(h.call("stop_direct_streaming", json::Value::object(), 30s)["ok"], true);
}

}  // namespace
}  // namespace velmora::testing
