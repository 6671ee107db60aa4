#include <cmath>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "app/receiver_window_flags.h"
#include "diagnostics/receiver_window.h"
#include "logging/logging.h"
#include "platform/shell/headless_shell.h"
#include "platform/window_surface/fake_window_surface.h"

namespace velmora::diagnostics {
namespace {

constexpr const char* kLabel = "phone-receiver-window";

PhysicalMonitor plain_monitor(std::int32_t work_w, std::int32_t work_h, double scale) {
  PhysicalMonitor m;
  m.width = work_w;
  m.height = work_h + static_cast<std::int32_t>(40 * scale);
  m.work_width = work_w;
  m.work_height = work_h;
  m.scale = scale;
  return m;
}

TEST(ReceiverGeometry, NewWindowSizes) {
  struct Case {
    std::optional<PhysicalMonitor> monitor;
    LogicalSize expected;
  };

  const Case cases[] = {
      {plain_monitor(1920, 1040, 1.0), {436, 980}},  // content 420 x 922
      {plain_monitor(3840, 2080, 2.0), {436, 980}},  // the same logical work area
      {plain_monitor(1280, 537, 1.0), {207, 478}},   // below the minimum: content 191 x 420
      {plain_monitor(1280, 538, 1.0), {207, 478}},
      {plain_monitor(1280, 700, 1.0), {281, 640}},  // content 265 x 582
      {std::nullopt, {436, 980}},                   // defaults: 1920 x 1040 at scale 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(new_window_inner_size(monitor_metrics_from(c.monitor)), c.expected)
        << (c.monitor ? c.monitor->work_height : -1);
  }
}

TEST(ReceiverGeometry, FittingTable) {
  MonitorMetrics m = monitor_metrics_from(plain_monitor(1920, 1040, 1.0));
  m.monitor_height = 1080;

  struct Case {
    const char* name;
    bool vertical, landscape, keys;
    std::optional<double> ratio;
    LogicalSize expected;
  };

  const Case cases[] = {
      {"landscape", false, true, false, std::nullopt, {1860, 898}},
      {"landscape with keys", false, true, true, std::nullopt, {1860, 915}},
      {"portrait", false, false, false, std::nullopt, {436, 980}},
      {"portrait with keys", false, false, true, std::nullopt, {428, 980}},
      {"vertical 0.5", true, false, false, 0.5, {540, 1080}},
      {"vertical no ratio", true, false, false, std::nullopt, {492, 1080}},
      {"vertical ratio above 3", true, false, false, 3.5, {492, 1080}},
      {"vertical ratio 3", true, false, false, 3.0, {3240, 1080}},
      {"vertical ratio below 0.2", true, false, false, 0.1, {492, 1080}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_inner_size(m, c.vertical, c.landscape, c.keys, c.ratio), c.expected) << c.name;
  }
  MonitorMetrics tiny = m;
  tiny.monitor_height = 300;
  EXPECT_EQ(fit_inner_size(tiny, true, false, false, std::nullopt), (LogicalSize{191, 420}));
}

TEST(ReceiverGeometry, RoundingSaturationAndCentre) {
  EXPECT_EQ(round_half_away(2.5), 3);
  EXPECT_EQ(round_half_away(-2.5), -3);
  EXPECT_EQ(saturate_i32(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(saturate_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturate_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(keep_centre(100, 452, 900), -124);  // -448 / 2
  EXPECT_EQ(keep_centre(100, 901, 900), 100);   // 1 / 2 truncates to 0
  EXPECT_EQ(keep_centre(100, 900, 901), 100);   // -1 / 2 truncates to 0
  EXPECT_EQ(vertical_ratio(std::numeric_limits<double>::infinity()), kPortraitRatio);
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(is_storable_ratio(bad)) << bad;
  }
  EXPECT_FALSE(is_storable_ratio(std::nullopt));
  EXPECT_TRUE(is_storable_ratio(3.5));  // stored, though a vertical fit will not use it
}

class ReceiverWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    reset_receiver_window_state_for_testing();
    shell_ = shell::create_headless_shell(shell::AppConfig{}, {});
    shell_->set_event_observer(
        [this](const std::string& label, const std::string& name, const json::Value&) {
          // The shell's own moves and resizes of the window are not this module's events.
          if (!name.starts_with("velmora://")) {
            events_.push_back(label + ":" + name);
          }
        });
    window_surface::Monitor primary;
    primary.width = 1920;
    primary.height = 1080;
    primary.work_width = 1920;
    primary.work_height = 1040;
    primary.work_x = 0;
    primary.work_y = 40;
    surface_.primary = primary;
    surface_.current = primary;
    surface_.outer_sizes[kLabel] = {446, 1017};
    deps_.shell = shell_.get();
    deps_.surface = &surface_;
    deps_.receiver_running = [this] {
      return receiver_running_;
    };
    deps_.start_receiver_in_background = [this] {
      ++receiver_starts_;
    };
    deps_.cast_mute_hook = [this]() -> std::function<void(bool)> {
      return [this](bool muted) {
        cast_mute_calls_.push_back(muted);
      };
    };
    deps_.run_later = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
      later_.emplace_back(delay, std::move(fn));
    };
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    sink->set_pattern("%v");
    logging::install_sinks({sink}, spdlog::level::debug);
  }

  void TearDown() override { reset_receiver_window_state_for_testing(); }

  json::Value window() const { return shell_->window_states()[kLabel]; }

  std::vector<json::Value> calls(const std::string& op) const {
    std::vector<json::Value> out;
    for (const auto& c : shell_->recorded_calls()) {
      if (c["op"] == op) {
        out.push_back(c);
      }
    }
    return out;
  }

  shell::HeadlessShellPtr shell_;
  window_surface::FakeWindowSurface surface_;
  ReceiverWindowDeps deps_;
  bool receiver_running_ = true;
  int receiver_starts_ = 0;
  std::vector<bool> cast_mute_calls_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later_;
  std::vector<std::string> events_;
  std::ostringstream log_;
};

TEST_F(ReceiverWindowTest, FirstShowCreatesAndPlacesTheWindow) {
  receiver_running_ = false;
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  EXPECT_EQ(receiver_starts_, 1);
  auto created = calls("create_window");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["url"], "velmora://app/index.html#/phone-receiver");
  EXPECT_EQ(created[0]["title"], "手机投屏到电脑");
  EXPECT_EQ(created[0]["width"], 436);
  EXPECT_EQ(created[0]["height"], 980);
  EXPECT_EQ(created[0]["min_size"], json::Value({{"width", 300}, {"height", 420}}));
  auto moved = calls("set_position");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["x"], (1920 - 446) / 2);  // 737: centred on the work area
  EXPECT_EQ(moved[0]["y"], 70);                // 30 below the work area's top
  EXPECT_TRUE(events_.empty());                // a new window gets no "receiver-window-shown"
  EXPECT_TRUE(surface_.taskbar_marks.empty());
}

TEST_F(ReceiverWindowTest, PlacementUsesPhysicalPixelsAtAnyScale) {
  window_surface::Monitor hidpi;
  hidpi.x = 1920;
  hidpi.width = 3840;
  hidpi.height = 2160;
  hidpi.work_x = 1920;
  hidpi.work_y = 0;
  hidpi.work_width = 3840;
  hidpi.work_height = 2080;
  hidpi.scale = 2.0;
  surface_.primary = hidpi;
  surface_.current = hidpi;
  surface_.outer_sizes[kLabel] = {892, 2034};
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  EXPECT_EQ(calls("create_window")[0]["width"], 436);
  auto moved = calls("set_position");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["x"], 1920 + (3840 - 892) / 2);
  EXPECT_EQ(moved[0]["y"], 30);
}

TEST_F(ReceiverWindowTest, HiddenByUserSkipsAutomaticShows) {
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  app::receiver_hidden_by_user = true;
  shell_->clear_recorded_calls();
  ASSERT_TRUE(show_phone_receiver_window(deps_, false));
  EXPECT_TRUE(calls("show").empty());
  EXPECT_NE(log_.str().find("[Pontiro Receiver] receiver window auto-open skipped: user hid it "
                            "(session stays alive)"),
            std::string::npos);
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  EXPECT_FALSE(app::receiver_hidden_by_user);
  EXPECT_EQ(calls("show").size(), 1u);
  EXPECT_EQ(events_, std::vector<std::string>{"phone-receiver-window:receiver-window-shown"});
}

TEST_F(ReceiverWindowTest, ReShowUnmutesTheCastOnceAndMarksVerticalFullscreen) {
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  app::cast_close_signalled = true;
  app::receiver_vertical_fullscreen = true;
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  EXPECT_EQ(cast_mute_calls_, std::vector<bool>{false});
  ASSERT_EQ(surface_.taskbar_marks.size(), 1u);
  EXPECT_TRUE(surface_.taskbar_marks[0].second);  // the shell says it is not fullscreen
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  EXPECT_EQ(cast_mute_calls_, std::vector<bool>{false});
}

TEST_F(ReceiverWindowTest, EveryCommandNeedsTheWindow) {
  const std::string missing = kReceiverWindowMissing;
  EXPECT_EQ(apply_receiver_window_shape(deps_, 22).error(), missing);
  EXPECT_EQ(apply_receiver_window_chrome(deps_, true).error(), missing);
  EXPECT_EQ(apply_receiver_window_orientation(deps_, true, std::nullopt).error(), missing);
  EXPECT_EQ(apply_receiver_vertical_fullscreen(deps_, true, 0.5).error(), missing);
  EXPECT_EQ(set_receiver_fullscreen(deps_, true).error(), missing);
  EXPECT_EQ(apply_receiver_window_always_on_top(deps_, true).error(), missing);
  EXPECT_EQ(get_receiver_window_state(deps_).error(), missing);
  EXPECT_FALSE(app::receiver_always_on_top);
}

TEST_F(ReceiverWindowTest, ChromeResizesOnlyOnChangeInWindowedMode) {
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  shell_->clear_recorded_calls();
  ASSERT_TRUE(apply_receiver_window_chrome(deps_, true));
  ASSERT_TRUE(apply_receiver_window_chrome(deps_, true));
  auto sized = calls("set_size");
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0]["height"], 997);  // 980 + 30 - 13
  EXPECT_EQ(sized[0]["width"], 436);

  app::receiver_vertical_fullscreen = true;
  ASSERT_TRUE(apply_receiver_window_chrome(deps_, false));  // recorded, not resized
  EXPECT_FALSE(receiver_keys_shown());
  app::receiver_vertical_fullscreen = false;
  ASSERT_TRUE(apply_receiver_window_chrome(deps_, true));  // measured from the recorded flag
  sized = calls("set_size");
  ASSERT_EQ(sized.size(), 2u);
  EXPECT_EQ(sized[1]["height"], 1014);  // 997 + 17
}

TEST_F(ReceiverWindowTest, TrueFullscreenFreezesTheLayoutCommands) {
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  ASSERT_TRUE(set_receiver_fullscreen(deps_, true));
  EXPECT_EQ(surface_.taskbar_marks.back(), std::make_pair(std::uint64_t{0x4a00007}, true));
  shell_->clear_recorded_calls();
  EXPECT_TRUE(apply_receiver_window_orientation(deps_, true, 0.8));
  EXPECT_TRUE(apply_receiver_window_chrome(deps_, true));
  EXPECT_TRUE(apply_receiver_vertical_fullscreen(deps_, true, 0.5));
  EXPECT_TRUE(calls("set_size").empty());
  EXPECT_FALSE(receiver_keys_shown());
  EXPECT_FALSE(app::receiver_vertical_fullscreen);
  EXPECT_FALSE(stored_receiver_window_ratio());
  auto state = get_receiver_window_state(deps_);
  EXPECT_EQ(json::to_compact(*state), R"({"fullscreen":true,"verticalFullscreen":false})");
}

TEST_F(ReceiverWindowTest, VerticalFullscreenFillsTheMonitorHeight) {
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  surface_.outer_sizes[kLabel] = {550, 1117};
  shell_->clear_recorded_calls();
  ASSERT_TRUE(apply_receiver_vertical_fullscreen(deps_, true, 0.5));
  auto sized = calls("set_size");
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0]["width"], 540);
  EXPECT_EQ(sized[0]["height"], 1080);
  auto moved = calls("set_position");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["x"], (1920 - 550) / 2);
  EXPECT_EQ(moved[0]["y"], 0);  // the monitor's top, not the work area's
  EXPECT_EQ(surface_.taskbar_marks.back().second, true);
  EXPECT_EQ(json::to_compact(*get_receiver_window_state(deps_)),
            R"({"fullscreen":false,"verticalFullscreen":true})");
  // Unusable aspects keep the stored ratio.
  for (double bad : {0.0, -2.0, std::numeric_limits<double>::infinity()}) {
    store_receiver_window_ratio(bad);
  }
  EXPECT_EQ(stored_receiver_window_ratio(), 0.5);
}

TEST_F(ReceiverWindowTest, ShapeFollowsTheRadius) {
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  ASSERT_TRUE(apply_receiver_window_shape(deps_, 22));
  ASSERT_TRUE(apply_receiver_window_shape(deps_, -1));
  ASSERT_EQ(surface_.shapes.size(), 2u);
  EXPECT_EQ(surface_.shapes[0].width, 436);
  EXPECT_EQ(surface_.shapes[0].height, 980);
  EXPECT_EQ(surface_.shapes[0].radius, 22);
  EXPECT_EQ(surface_.shapes[1].radius, 0);
  surface_.fail_handles = true;
  EXPECT_EQ(apply_receiver_window_shape(deps_, 22).error(), "no native window");
}

TEST_F(ReceiverWindowTest, AlwaysOnTopSetsTheFlagAndRechecksLater) {
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  ASSERT_TRUE(apply_receiver_window_always_on_top(deps_, true));
  EXPECT_TRUE(app::receiver_always_on_top);
  EXPECT_EQ(window()["always_on_top"], true);
  ASSERT_EQ(later_.size(), 1u);
  EXPECT_EQ(later_[0].first, std::chrono::milliseconds(600));
  later_[0].second();
  std::string log = log_.str();
  EXPECT_NE(log.find("[Pontiro Receiver] always-on-top before click: topmost=false "
                     "ex_style=0x00000000 hwnd=0x4a00007"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("always-on-top just after click: topmost=true ex_style=0x00000008"),
            std::string::npos);
  EXPECT_NE(log.find("always-on-top recheck 600ms later: topmost=true"), std::string::npos);

  // While set, every true-fullscreen change re-asserts the order now and 150 ms later.
  later_.clear();
  surface_.raised.clear();
  ASSERT_TRUE(set_receiver_fullscreen(deps_, true));
  ASSERT_EQ(later_.size(), 1u);
  EXPECT_EQ(later_[0].first, std::chrono::milliseconds(150));
  later_[0].second();
  EXPECT_EQ(surface_.raised.size(), 2u);

  ASSERT_TRUE(apply_receiver_window_always_on_top(deps_, false));
  EXPECT_FALSE(app::receiver_always_on_top);
}

TEST_F(ReceiverWindowTest, OrientationKeepsTheCentre) {
  ASSERT_TRUE(show_phone_receiver_window(deps_, true));
  (void)shell_->set_position(kLabel, {700, 50});
  shell_->clear_recorded_calls();
  // The fake reports the same outer size before and after; give the new one.
  surface_.outer_sizes[kLabel] = {446, 1017};
  ASSERT_TRUE(apply_receiver_window_orientation(deps_, true, std::nullopt));
  auto sized = calls("set_size");
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0]["width"], 1860);
  EXPECT_EQ(sized[0]["height"], 898);
  EXPECT_TRUE(receiver_landscape());
  auto moved = calls("set_position");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["x"], 700);  // same outer size before and after: no move
  EXPECT_EQ(moved[0]["y"], 50);
}

}  // namespace
}  // namespace velmora::diagnostics
