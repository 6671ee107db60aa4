// The phone's picture in a real receiver window: the harness runs the GTK shell under the test
// display inside a network namespace, the scripted phone streams red 1280x720, and the test
// reads the surface back, watches its X events and clicks it with xdotool.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "receiver/support/media_streams.h"
#include "records/json/value.h"
#include "support/netns.h"
#include "tests/harness/harness_process.h"

namespace velmora::receiver {
namespace {

namespace fs = std::filesystem;
using harness::testing::HarnessProcess;
using velmora::testing::Netns;

constexpr auto kWait = std::chrono::seconds(30);
constexpr int kPageVideoRadius = 14;

// The parts streamed into one string, for the log lines the tests look for.
template <typename... Parts>
std::string text_of(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

class SurfaceWindow : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs the test display (scripts/test-env.sh)";
    }
    auto made = Netns::create(velmora::testing::unique_netns_name("vsf"));
    if (!made) {
      if (made.error().not_permitted) {
        GTEST_SKIP() << "no network namespaces here: " << made.error().text;
      }
      FAIL() << made.error().text;
    }
    netns_.emplace(std::move(*made));
    ASSERT_TRUE(velmora::testing::run_ip({"-n", netns_->name(), "link", "set", "lo", "up"}));
    char pattern[] = "/tmp/velmora-surface-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "adapters.json")
        << R"([{"id":"wlan0","name":"wlan0","type":"wifi","ip":"127.0.0.1",)"
           R"("mac":"02:00:00:00:00:01","status":"connected","speed":null,"wifi_band":"5g",)"
           R"("wifi_ssid":"HomeNet"}])";
    auto red = testing::make_h264_stream({.width = 1280,
                                          .height = 720,
                                          .fps = 30,
                                          .frames = 30,
                                          .key_interval = 30,
                                          .pattern = "red"});
    ASSERT_TRUE(red) << red.error();
    std::ofstream video(dir_ / "red.h264", std::ios::binary);
    for (const auto& frame : *red) {
      video.write(reinterpret_cast<const char*>(frame.data.data()),
                  static_cast<std::streamsize>(frame.data.size()));
    }
    video.close();

    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // Main stays hidden (--autostart) so nothing covers the receiver window.
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--stdio", "--shell", "gtk", "--autostart", "--data-dir",
                                 (dir_ / "data").string(), "--adapters",
                                 (dir_ / "adapters.json").string()},
        (dir_ / "stderr.txt").string(),
        std::vector<std::string>{"ip", "netns", "exec", netns_->name(), "env",
                                 "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    ASSERT_TRUE(harness_->started());
    ASSERT_EQ(call("start_receiver")["ok"], true);
    ASSERT_TRUE(wait_for_line([](const std::string& line) {
      return line.find(R"("phase":"listening")") != std::string::npos;
    }));

    base::ProcessSpec phone;
    phone.argv = {"ip",
                  "netns",
                  "exec",
                  netns_->name(),
                  VELMORA_SCRIPTED_PHONE,
                  "--host",
                  "127.0.0.1",
                  "--signaling-port",
                  "27181",
                  "--video",
                  (dir_ / "red.h264").string(),
                  "--seconds",
                  "60"};
    phone.stdout_mode = base::Stdio::null;
    auto spawned = base::Process::spawn(phone);
    ASSERT_TRUE(spawned) << spawned.error();
    phone_.emplace(std::move(*spawned));
    ASSERT_TRUE(wait_for_line([](const std::string& line) {
      return line.find(R"("phase":"connected")") != std::string::npos;
    })) << "the phone did not connect";
    ASSERT_TRUE(wait_until([&] {
      auto state = call("__harness_shell_state");
      return state["result"]["windows"].contains("phone-receiver-window") &&
             state["result"]["windows"]["phone-receiver-window"]["visible"] == true;
    }));
    // The test sizes the window; the page places the surface in its stage.
    xdotool({"search", "--name", "手机投屏到电脑", "windowsize", "400", "400"});
    ASSERT_TRUE(wait_until([&] { return surface_id() != 0; }));
    surface_ = surface_id();
    ASSERT_TRUE(wait_for_placement(400)) << "the page did not place the surface in a 400 px stage";
  }

  // The stage the page last placed the surface in, from its geometry log line.
  struct Stage {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  std::optional<Stage> last_stage() const {
    const std::string all = log_text();
    const std::string key = "视频浮层几何 ";
    const auto at = all.rfind(key);
    if (at == std::string::npos) {
      return std::nullopt;
    }
    Stage stage;
    std::istringstream in(all.substr(at + key.size()));
    char sep = 0;
    if (!(in >> stage.x >> sep >> stage.y >> sep >> stage.width >> sep >> stage.height)) {
      return std::nullopt;
    }
    return stage;
  }

  // Waits until the surface is shown at the size of the page's last stage, `width` wide.
  bool wait_for_placement(int width) {
    return wait_until([&] {
      auto stage = last_stage();
      XWindowAttributes attributes{};
      if (!stage || stage->width != width ||
          XGetWindowAttributes(display_, surface_, &attributes) == 0) {
        return false;
      }
      if (attributes.map_state != IsViewable || attributes.width != stage->width ||
          attributes.height != stage->height) {
        return false;
      }
      stage_ = *stage;
      return true;
    });
  }

  void TearDown() override {
    phone_.reset();
    harness_.reset();
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
    netns_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  json::Value call(const std::string& cmd, json::Value args = json::Value::object()) {
    const int id = ++next_id_;
    harness_->write_line(
        json::write_compact(json::Value{{"id", id}, {"cmd", cmd}, {"args", args}}));
    json::Value answer;
    wait_for_line([&](const std::string& line) {
      auto value = json::parse(line);
      if (value && value->contains("id") && (*value)["id"] == id) {
        answer = *value;
        return true;
      }
      return false;
    });
    return answer;
  }

  json::Value update(int x, int y, int width, int height, int radius = 0) {
    return call("update_receiver_video_surface", {{"x", x},
                                                  {"y", y},
                                                  {"width", width},
                                                  {"height", height},
                                                  {"visible", true},
                                                  {"cutouts", json::Value::array()},
                                                  {"radius", radius}});
  }

  // The current stage placed again as the windowed page sends it, with its 14 px corners.
  json::Value update_same() {
    return update(stage_.x, stage_.y, stage_.width, stage_.height, kPageVideoRadius);
  }

  // Reads protocol lines until `stop` holds for one; false at the deadline.
  bool wait_for_line(const std::function<bool(const std::string&)>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = harness_->read_line(std::chrono::seconds(1));
      if (line && stop(*line)) {
        return true;
      }
    }
    return false;
  }

  // Polls `ready` (each poll a call round trip) until it holds; false at the deadline.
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

  std::string log_text() const {
    std::ifstream in(dir_ / "stderr.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::size_t log_count(const std::string& needle) const {
    std::string all = log_text();
    std::size_t n = 0;
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }

  // The surface's X id from the diagnostic description.
  unsigned long surface_id() {
    auto text = call("describe_foreground_window")["result"].get<std::string>();
    const std::string key = "视频浮层=[hwnd=0x";
    auto at = text.find(key);
    return at == std::string::npos ? 0 : std::stoul(text.substr(at + key.size()), nullptr, 16);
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

  // 0xRRGGBB of each row's middle pixel, read from the surface.
  std::vector<unsigned long> middle_column() {
    std::vector<unsigned long> rows;
    XImage* image =
        XGetImage(display_, surface_, 0, 0, stage_.width, stage_.height, AllPlanes, ZPixmap);
    if (image == nullptr) {
      return rows;
    }
    for (int y = 0; y < stage_.height; ++y) {
      rows.push_back(XGetPixel(image, stage_.width / 2, y) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return rows;
  }

  std::optional<Netns> netns_;
  fs::path dir_;
  Display* display_ = nullptr;
  std::unique_ptr<HarnessProcess> harness_;
  std::optional<base::Process> phone_;
  unsigned long surface_ = 0;
  Stage stage_;
  int next_id_ = 0;
};

TEST_F(SurfaceWindow, RedPictureIsLetterboxedAndTheCropIsAnswered) {
  // 1280x720 fills the stage's width; the black bands share the rest of its height.
  const int drawn = (stage_.width * 720 + 640) / 1280;
  const int top = (stage_.height - drawn) / 2;
  auto red_band = [&] {
    auto rows = middle_column();
    if (rows.size() != static_cast<std::size_t>(stage_.height)) {
      return false;
    }
    for (int y = 0; y < stage_.height; ++y) {
      const bool red = (rows[y] >> 16) > 0xC0 && (rows[y] & 0xFFFF) < 0x4040;
      const bool inside = y >= top && y < top + drawn;
      if (inside ? !red : rows[y] != 0) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(wait_until(red_band))
      << "rows " << top << "-" << top + drawn - 1 << " red, the others black in " << stage_.width
      << "x" << stage_.height;
  // Every 60th draw is logged, and the first may have come before the stage's size: the line
  // at that size is waited for (the phone sends for a minute).
  const std::string drawn_line = text_of("tgt=", stage_.width, "x", stage_.height,
                                         " draw=", stage_.width, "x", drawn, "@0,", top);
  EXPECT_TRUE(wait_until([&] { return log_count(drawn_line) >= 1; })) << drawn_line;
  EXPECT_EQ(call("get_receiver_video_size")["result"],
            json::parse(R"({"contentHeight":720,"contentWidth":1280,"contentX":0,"contentY":0,)"
                        R"("frameHeight":720,"frameWidth":1280})")
                .value());

  // A smaller surface is drawn again at once.
  const std::size_t redrawn = log_count("同步重绘");
  xdotool({"search", "--name", "手机投屏到电脑", "windowsize", "300", "300"});
  ASSERT_TRUE(wait_for_placement(300));
  EXPECT_TRUE(wait_until([&] { return log_count("同步重绘") > redrawn; }));
}

TEST_F(SurfaceWindow, UnchangedUpdatesTouchNoWindow) {
  XSelectInput(display_, surface_, StructureNotifyMask);
  XShapeSelectInput(display_, surface_, ShapeNotifyMask);
  XSync(display_, False);
  for (int i = 0; i < 120; ++i) {
    ASSERT_EQ(update_same()["ok"], true);
  }
  XSync(display_, False);
  EXPECT_EQ(XPending(display_), 0) << "an unchanged update moved, mapped or shaped the surface";
  const std::string skipped = "video surface update skipped (geometry unchanged) x";
  EXPECT_EQ(log_count(skipped + "1\n") + log_count(skipped + "60\n") + log_count(skipped + "120\n"),
            3u);
  EXPECT_EQ(log_count(skipped), 3u);

  // A moved one does, which shows the watch sees it.
  ASSERT_EQ(update(stage_.x + 5, stage_.y, stage_.width, stage_.height, kPageVideoRadius)["ok"],
            true);
  XSync(display_, False);
  EXPECT_GT(XPending(display_), 0);
}

// The page polls the pointer state too, so whichever poll comes first takes the click: the
// native log line of that poll and the page's own line show what it reported.
TEST_F(SurfaceWindow, ClicksAreReportedByOnePoll) {
  const int middle_x = stage_.width / 2;
  const int middle_y = stage_.height / 2;
  // The mapping line names the picture's crop, which is unknown until a frame is decoded.
  ASSERT_TRUE(
      wait_until([&] { return call("get_receiver_video_size")["result"].contains("frameWidth"); }));
  int x = 0;
  int y = 0;
  Window child = 0;
  ASSERT_TRUE(XTranslateCoordinates(display_, surface_, DefaultRootWindow(display_), middle_x,
                                    middle_y, &x, &y, &child));
  xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  ASSERT_TRUE(wait_until([&] { return log_count("native mouse up") >= 1; }));
  // A poll takes the press and the release together when both came before it; one that comes
  // between them (a loaded machine's main thread can hand them over apart) takes the press and
  // the next the release. Either way each is reported once, where the pointer was.
  const std::string where = text_of(
      " local=(", middle_x, ", ", middle_y, ") surface=", stage_.width, "x", stage_.height,
      " frame=1280x720 content=(0, 0) 1280x720 inside_phone=true ", "phone=(0.5000, 0.5000)");
  ASSERT_TRUE(wait_until([&] {
    return log_count("pointer mapping event=click") + log_count("pointer mapping event=up") >= 1;
  }));
  const std::size_t clicks = log_count("pointer mapping event=click" + where);
  const std::size_t downs = log_count("pointer mapping event=down" + where);
  const std::size_t ups = log_count("pointer mapping event=up" + where);
  EXPECT_TRUE((clicks == 1 && downs + ups == 0) || (clicks == 0 && downs == 1 && ups == 1))
      << log_text();
  EXPECT_EQ(log_count("pointer mapping event="), clicks + downs + ups) << log_text();
  // The page reads the press at the window point under the pointer.
  EXPECT_TRUE(wait_until([&] {
    return log_count(text_of("PC 已捕获鼠标按下 x=", stage_.x + middle_x,
                             " y=", stage_.y + middle_y)) == 1;
  })) << log_text();
  auto later = call("get_receiver_pointer_state")["result"];
  EXPECT_EQ(later["leftPressed"], false);
  EXPECT_EQ(later["surfacePressed"], false);
  EXPECT_EQ(later["surfaceReleased"], false);
  EXPECT_EQ(later["overReceiver"], true);
}

TEST_F(SurfaceWindow, FocusGrabMakesTheReceiverWindowTheForeground) {
  ASSERT_EQ(call("grab_receiver_window_focus")["ok"], true);
  std::string text;
  ASSERT_TRUE(wait_until([&] {
    text = call("describe_foreground_window")["result"].get<std::string>();
    return text.find("是机身=true") != std::string::npos;
  })) << text;
  EXPECT_NE(text.find("是视频浮层=false"), std::string::npos) << text;
  // The receiver window describes itself: its id, class, process and title.
  EXPECT_NE(text.find("|| 机身=[hwnd=0x"), std::string::npos) << text;
  EXPECT_NE(text.find("title=手机投屏到电脑] 视频浮层=[hwnd=0x"), std::string::npos) << text;
  EXPECT_NE(text.find("class=STATIC"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora::receiver
