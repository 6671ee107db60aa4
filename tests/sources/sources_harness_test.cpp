// The capture-source commands through the harness on a private 4K Xvfb: RandR monitors made by
// the set_monitors helper, windows by make_windows, openbox as the window manager.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/base64.h"
#include "base/process.h"
#include "fakes/private_xvfb.h"
#include "fakes/temp_folder.h"
#include "fakes/x_windows.h"
#include "harness/harness_process.h"
#include "records/json/value.h"
#include "support/await_state.h"
#include "tests/sources/decoded_png.h"

namespace velmora::sources {
namespace {

using harness::testing::HarnessProcess;
using velmora::testing::WindowManager;
using velmora::testing::XWindows;

using Picture = testing::DecodedPng;

// A Base64 PNG answer, decoded; empty when it is not one.
Picture decode(const json::Value& answer) {
  if (!answer.is_string()) {
    return {};
  }
  auto bytes = base::base64_decode(answer.get<std::string>());
  return bytes ? testing::decode_png(*bytes) : Picture{};
}

class Harness {
public:
  explicit Harness(const std::string& data_dir, std::vector<std::string> launcher = {})
      : process_(
            {"--stdio", "--data-dir", data_dir}, data_dir + "/stderr.txt", std::move(launcher)) {}

  bool started() const { return process_.started(); }

  // The answer line as sent, so the key order can be read.
  std::string call_text(const std::string& cmd, json::Value args = json::Value::object()) {
    const int id = ++next_id_;
    process_.write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}));
    for (;;) {
      auto line = process_.read_line(std::chrono::seconds(30));
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd;
        return {};
      }
      auto value = json::parse(*line);
      if (value && value->is_object() && !value->contains("event") && (*value)["id"] == id) {
        return *line;
      }
    }
  }

  json::Value call(const std::string& cmd, json::Value args = json::Value::object()) {
    auto value = json::parse(call_text(cmd, std::move(args)));
    return value ? *value : json::Value();
  }

  json::Value ok(const std::string& cmd, json::Value args = json::Value::object()) {
    json::Value answer = call(cmd, std::move(args));
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << answer.dump();
    return answer.contains("result") ? answer["result"] : json::Value();
  }

  json::Value sources() { return ok("get_video_sources"); }

  json::Value thumbnail(const std::string& id) { return ok("get_thumbnail", {{"sourceId", id}}); }

  json::Value icon(const std::string& id) {
    return call("get_source_app_icon", {{"sourceId", id}});
  }

private:
  HarnessProcess process_;
  int next_id_ = 0;
};

// The monitor names as `xrandr --listactivemonitors` lists them.
std::vector<std::string> xrandr_monitor_names() {
  base::ProcessSpec launch;
  launch.argv = {"xrandr", "--listactivemonitors"};
  launch.stdout_mode = base::Stdio::capture;
  auto done = base::run(launch, std::chrono::seconds(20));
  std::vector<std::string> out;
  if (!done) {
    ADD_FAILURE() << done.error();
    return out;
  }
  // " 0: +*right 1920/480x1200/300+1280+0  screen"
  std::size_t at = done->out.find('\n');
  while (at != std::string::npos && at + 1 < done->out.size()) {
    const std::size_t end = done->out.find('\n', at + 1);
    std::string line = done->out.substr(at + 1, end - at - 1);
    at = end;
    auto colon = line.find(": ");
    if (colon == std::string::npos) {
      continue;
    }
    std::string name = line.substr(colon + 2);
    name = name.substr(name.find_first_not_of("+*"));
    out.push_back(name.substr(0, name.find(' ')));
  }
  return out;
}

std::vector<std::string> names_of(const json::Value& sources, const std::string& type) {
  std::vector<std::string> out;
  for (const auto& s : sources) {
    if (s["type"] == type) {
      out.push_back(s["name"].get<std::string>());
    }
  }
  return out;
}

const json::Value* by_id(const json::Value& sources, const std::string& id) {
  for (const auto& s : sources) {
    if (s["id"] == id) {
      return &s;
    }
  }
  return nullptr;
}

std::string window_id(std::uint32_t id) {
  return "window-" + std::to_string(id);
}

class SourcesThroughHarness : public velmora::testing::XvfbTest {
protected:
  void SetUp() override {
    screen_ = "3840x2160x24";
    velmora::testing::XvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    harness_ = std::make_unique<Harness>(folder_.path().string());
    ASSERT_TRUE(harness_->started());
  }

  static void set_monitors(std::vector<std::string> layouts) {
    auto done = velmora::testing::set_monitors(VELMORA_SET_MONITORS, std::move(layouts));
    ASSERT_TRUE(done) << done.error();
  }

  static XWindows make_windows(std::vector<std::string> windows) {
    return XWindows::must_make(VELMORA_MAKE_WINDOWS, std::move(windows));
  }

  // The windows of a user's desktop, listed through the harness. Openbox gives a window without
  // an icon its own.
  void check_windows(bool under_openbox) {
    const std::string me = std::to_string(::getpid());
    XWindows windows = make_windows({
        "title=Report,class=Edit,pid=" + me + ",size=640x480,pos=30+40",
        "class=Anonymous,size=50x50",
        "class=Player,pid=" + me,
        "title=Red,class=Icon,size=200x100,icon=0000ff:16x16:ff0000:32x32",
    });
    json::Value sources = harness_->sources();
    if (under_openbox) {
      // Openbox frames and sizes a new window a moment after it maps: list once it has. On a
      // loaded machine that moment has taken more than 10 s.
      velmora::testing::await_state(
          [&] {
            sources = harness_->sources();
            const json::Value* seen = by_id(sources, window_id(windows[0]));
            return seen != nullptr && (*seen)["width"] == 640 && (*seen)["height"] == 480;
          },
          velmora::testing::kStateLimit, std::chrono::milliseconds(50));
    }
    const json::Value* report = by_id(sources, window_id(windows[0]));
    ASSERT_NE(report, nullptr) << sources.dump();
    EXPECT_EQ((*report)["name"], "[窗口] Report - sources_test");
    EXPECT_EQ((*report)["width"], 640);
    EXPECT_EQ((*report)["height"], 480);
    EXPECT_EQ((*report)["app_icon"].is_null(), !under_openbox);
    EXPECT_TRUE((*report)["monitor_index"].is_null());
    EXPECT_EQ(by_id(sources, window_id(windows[1])), nullptr) << "neither title nor app";
    const json::Value* player = by_id(sources, window_id(windows[2]));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ((*player)["name"], "[窗口] sources_test");
    const json::Value* red = by_id(sources, window_id(windows[3]));
    ASSERT_NE(red, nullptr);
    const Picture icon = decode((*red)["app_icon"]);
    EXPECT_EQ(icon.width, 32U);
    EXPECT_EQ(icon.height, 32U);
    if (!icon.rgba.empty()) {
      EXPECT_EQ(icon.at(16, 16), (std::array<int, 4>{255, 0, 0, 255}));
    }
    // Made later is higher: the list holds it first.
    const auto position = [&](const json::Value* s) {
      return s - &sources[0];
    };
    EXPECT_LT(position(red), position(report));
    EXPECT_EQ(decode(harness_->icon(window_id(windows[3]))["result"]).width, 32U);
  }

  velmora::testing::TempFolder folder_;
  std::unique_ptr<Harness> harness_;
};

TEST_F(SourcesThroughHarness, MonitorsInTheServersOrderWithThePrimaryMarked) {
  set_monitors({"left=1280x1024+0+0", "right*=1920x1200+1280+0"});
  json::Value sources = harness_->sources();
  std::vector<std::string> expected = xrandr_monitor_names();
  ASSERT_EQ(expected, (std::vector<std::string>{"right", "left"}));
  expected[0] += " (主屏)";
  EXPECT_EQ(names_of(sources, "monitor"), expected);
  EXPECT_EQ(sources[0]["id"], "monitor-0");
  EXPECT_EQ(sources[0]["monitor_index"], 0);
  EXPECT_EQ(sources[0]["x"], 1280);
  EXPECT_EQ(sources[0]["width"], 1920);
  EXPECT_EQ(sources[1]["id"], "monitor-1");
  EXPECT_EQ(sources[1]["monitor_index"], 1);
  EXPECT_NE(sources[0]["monitor_handle"], sources[1]["monitor_handle"]);

  set_monitors({"--without-output", "corner=320x200+0+1024"});
  sources = harness_->sources();
  expected = xrandr_monitor_names();
  ASSERT_EQ(expected.size(), 3U);
  expected[0] += " (主屏)";
  EXPECT_EQ(names_of(sources, "monitor"), expected);
  EXPECT_EQ(sources[2]["id"], "monitor-2");

  // Every key, in the record's order, nulls written out.
  const std::string line = harness_->call_text("get_video_sources");
  EXPECT_NE(line.find("{\"id\":\"monitor-0\",\"name\":\"right (主屏)\",\"type\":\"monitor\","
                      "\"thumbnail\":null,\"app_icon\":null,\"monitor_index\":0,"
                      "\"monitor_handle\":"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(",\"x\":1280,\"y\":0,\"width\":1920,\"height\":1200}"), std::string::npos)
      << line;
}

TEST_F(SourcesThroughHarness, WindowsWithoutAWindowManager) {
  check_windows(false);
}

TEST_F(SourcesThroughHarness, WindowsUnderAWindowManager) {
  auto wm = WindowManager::start();
  if (!wm && std::system("command -v openbox >/dev/null") != 0) {
    GTEST_SKIP() << "openbox is not installed";
  }
  ASSERT_TRUE(wm) << wm.error();
  check_windows(true);
}

TEST_F(SourcesThroughHarness, ThumbnailsFitIn320) {
  set_monitors({"big=3840x2160+0+0"});
  velmora::testing::paint_root(0xff0000);
  XWindows windows = make_windows({"title=Small,class=Small,size=200x100,color=00ff00"});

  const Picture monitor = decode(harness_->thumbnail("monitor-0"));
  EXPECT_EQ(monitor.width, 320U);
  EXPECT_EQ(monitor.height, 180U);
  if (!monitor.rgba.empty()) {
    EXPECT_EQ(monitor.at(300, 170), (std::array<int, 4>{255, 0, 0, 255}));
  }
  const Picture window = decode(harness_->thumbnail(window_id(windows[0])));
  EXPECT_EQ(window.width, 320U);
  EXPECT_EQ(window.height, 160U);
  if (!window.rgba.empty()) {
    EXPECT_EQ(window.at(160, 80), (std::array<int, 4>{0, 255, 0, 255}));
  }
}

TEST_F(SourcesThroughHarness, IdentifiersThatNameNothing) {
  set_monitors({"left=1280x1024+0+0", "right=1920x1200+1280+0"});
  XWindows windows =
      make_windows({"title=Iconic,class=Icon,icon=ff0000:32x32", "title=Plain,class=Plain"});
  const std::string iconic = std::to_string(windows[0]);

  struct ThumbnailCase {
    std::string id;
    bool picture;
  };

  const std::vector<ThumbnailCase> thumbnails = {
      {"monitor-1", true},          {"monitor-+1", true},       {"monitor-", false},
      {"monitor-2", false},         {"monitor-x", false},       {"monitor--1", false},
      {"monitor-+", false},         {"window-", false},         {"window-x1", false},
      {"window-4294967296", false}, {"window-" + iconic, true}, {"screen-0", false},
  };
  for (const auto& c : thumbnails) {
    SCOPED_TRACE(c.id);
    const json::Value answer = harness_->thumbnail(c.id);
    EXPECT_EQ(answer.is_string(), c.picture) << answer.dump();
    EXPECT_EQ(answer.is_null(), !c.picture) << answer.dump();
  }

  const std::string invalid = "Invalid window source id: ";

  struct IconCase {
    std::string id;
    json::Value error;  // null for a success
    bool icon;
  };

  const std::vector<IconCase> icons = {
      {"window-", invalid + "cannot parse integer from empty string", false},
      {"window-x1", invalid + "invalid digit found in string", false},
      {"window-+", invalid + "invalid digit found in string", false},
      {"window-4294967296", invalid + "number too large to fit in target type", false},
      {"monitor-0", nullptr, false},
      {"window", nullptr, false},
      {"window-+" + iconic, nullptr, true},
      {window_id(windows[1]), nullptr, false},
      {"window-2147483647", nullptr, false},
  };
  for (const auto& c : icons) {
    SCOPED_TRACE(c.id);
    const json::Value answer = harness_->icon(c.id);
    EXPECT_EQ(answer["ok"], c.error.is_null()) << answer.dump();
    if (!c.error.is_null()) {
      EXPECT_EQ(answer["error"], c.error);
    } else {
      EXPECT_EQ(answer["result"].is_string(), c.icon) << answer.dump();
    }
  }

  // A window that closed after the list was made is no source any more.
  windows.close();
  EXPECT_TRUE(harness_->thumbnail("window-" + iconic).is_null());
}

TEST(SourcesWithoutDisplay, AnEmptyListAndTheDisplaysName) {
  velmora::testing::TempFolder folder;
  Harness harness(folder.path().string(), {"env", "DISPLAY=:65003"});
  ASSERT_TRUE(harness.started());
  EXPECT_EQ(harness.sources(), json::Value::array());
  const json::Value thumbnail = harness.call("get_thumbnail", {{"sourceId", "monitor-0"}});
  EXPECT_EQ(thumbnail["ok"], false);
  EXPECT_EQ(thumbnail["error"], "cannot open X display :65003");
  EXPECT_TRUE(harness.icon("window-1")["result"].is_null());
}

}  // namespace
}  // namespace velmora::sources
