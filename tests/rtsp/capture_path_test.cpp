#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_host_query.h"
#include "rtsp/capture_path.h"

namespace velmora::rtsp {
namespace {

MonitorEntry monitor(std::uint32_t index,
                     std::uint64_t handle,
                     std::int32_t x,
                     std::int32_t y,
                     std::uint32_t w = 1920,
                     std::uint32_t h = 1080) {
  MonitorEntry m;
  m.index = index;
  m.handle = handle;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  return m;
}

records::MirrorConfig crop(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  records::MirrorConfig c;
  c.crop_x = x;
  c.crop_y = y;
  c.crop_w = w;
  c.crop_h = h;
  return c;
}

records::MirrorConfig with_source(records::MirrorConfig c, std::string source) {
  c.source_id = std::move(source);
  return c;
}

const std::vector<MonitorEntry> kTwoMonitors = {monitor(0, 65537, 0, 0),
                                                monitor(1, 131073, 1920, 0)};

TEST(MonitorCropFilterTest, CutsOnlyWhatIsWorthCutting) {
  const MonitorEntry m = monitor(0, 1, 100, 50, 1000, 1000);
  records::MirrorConfig partial = crop(100, 50, 500, 500);
  partial.crop_h.reset();

  const struct {
    const char* name;
    records::MirrorConfig config;
    std::optional<std::string> filter;
  } cases[] = {
      {"no crop", {}, std::nullopt},
      {"three of four fields", partial, std::nullopt},
      {"whole monitor", crop(100, 50, 1000, 1000), std::nullopt},
      {"past every edge", crop(0, 0, 5000, 5000), std::nullopt},
      {"outside", crop(2000, 2000, 100, 100), std::nullopt},
      {"touching the right edge only", crop(1100, 50, 100, 100), std::nullopt},
      // 40 of 1000 rows cut: 4 %, not applied.
      {"under eight percent", crop(100, 90, 1000, 960), std::nullopt},
      // 80 rows: exactly 8 %, applied.
      {"eight percent", crop(100, 130, 1000, 920), "videocrop top=80 right=0 bottom=0 left=0"},
      {"inner rectangle", crop(200, 150, 500, 400),
       "videocrop top=100 right=400 bottom=500 left=100"},
      {"sticking out top left", crop(0, 0, 600, 600),
       "videocrop top=0 right=500 bottom=450 left=0"},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(monitor_crop_filter(m, c.config), c.filter) << c.name;
  }
}

TEST(ParseWindowHandleTest, DecimalAfterThePrefix) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> handle;
  } cases[] = {
      {"window-1234", 1234},
      {"window-+77", 77},
      {"window-18446744073709551615", UINT64_MAX},
      {"window-18446744073709551616", std::nullopt},
      {"window-0", std::nullopt},
      {"window-", std::nullopt},
      {"window--5", std::nullopt},
      {"window-12a", std::nullopt},
      {"monitor-1", std::nullopt},
      {"Window-1", std::nullopt},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(parse_window_handle(c.text), c.handle) << c.text;
  }
}

// The parts of a plan the sender and the pipeline text read.
struct PlanView {
  std::string name;
  std::string source;
  std::optional<std::string> crop;
  std::optional<std::uint32_t> monitor;
  bool use_gdi;

  friend bool operator==(const PlanView&, const PlanView&) = default;
};

std::vector<PlanView> view(const std::vector<CapturePlan>& plans) {
  std::vector<PlanView> out;
  for (const auto& p : plans) {
    out.push_back({p.name, p.source, p.crop, p.monitor, p.use_gdi});
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const PlanView& p) {
  return os << p.name << "{" << p.source << ", " << p.crop.value_or("-") << ", "
            << (p.monitor ? std::to_string(*p.monitor) : "-") << ", " << p.use_gdi << "}";
}

constexpr const char* kWgcHandle2 =
    "d3d11screencapturesrc monitor-handle=131073 capture-api=wgc do-timestamp=true "
    "show-cursor=true";
constexpr const char* kWindow42 =
    "d3d11screencapturesrc window-handle=42 capture-api=wgc do-timestamp=true show-cursor=true";

TEST(ChooseWindowCapturePathTest, PlansInTrialOrder) {
  // Covers the right half of the second monitor: a 50 % cut.
  const records::MirrorConfig window_crop = with_source(crop(2880, 0, 960, 1080), "window-42");
  records::MirrorConfig by_index;
  by_index.monitor_index = 7;
  records::MirrorConfig by_handle = by_index;
  by_handle.monitor_handle = 99;
  const std::string right_half = "videocrop top=0 right=0 bottom=0 left=960";

  const struct {
    const char* name;
    records::MirrorConfig config;
    std::vector<MonitorEntry> monitors;
    bool videocrop;
    bool gdi;
    std::vector<PlanView> plans;
  } cases[] = {
      {"window over two monitors",
       window_crop,
       kTwoMonitors,
       true,
       false,
       {{"window_handle", kWindow42, std::nullopt, 1, false},
        {"monitor_crop", kWgcHandle2, right_half, 1, false},
        {"monitor_full", kWgcHandle2, std::nullopt, 1, false}}},
      {"window without videocrop",
       window_crop,
       kTwoMonitors,
       false,
       false,
       {{"window_handle", kWindow42, std::nullopt, 1, false},
        {"monitor_full", kWgcHandle2, std::nullopt, 1, false}}},
      {"window on a gdi machine keeps its handle plan off gdi",
       window_crop,
       kTwoMonitors,
       true,
       true,
       {{"window_handle", kWindow42, std::nullopt, 1, false},
        {"monitor_crop", "gdiscreencapsrc monitor=1 do-timestamp=true cursor=true", right_half, 1,
         true},
        {"monitor_full", "gdiscreencapsrc monitor=1 do-timestamp=true cursor=true", std::nullopt, 1,
         true}}},
      {"window handle 0",
       with_source(crop(2880, 0, 960, 1080), "window-0"),
       kTwoMonitors,
       true,
       false,
       {{"monitor_crop", kWgcHandle2, right_half, 1, false},
        {"monitor_full", kWgcHandle2, std::nullopt, 1, false}}},
      {"window without monitors",
       with_source({}, "window-42"),
       {},
       true,
       false,
       {{"window_handle", kWindow42, std::nullopt, std::nullopt, false}}},
      {"unparsable window without monitors, by handle",
       with_source(by_handle, "window-x"),
       {},
       true,
       false,
       {{"monitor_full",
         "d3d11screencapturesrc monitor-handle=99 capture-api=wgc do-timestamp=true "
         "show-cursor=true",
         std::nullopt, 7, false}}},
      {"unparsable window without monitors, by index",
       with_source(by_index, "window-x"),
       {},
       true,
       false,
       {{"monitor_full",
         "d3d11screencapturesrc monitor-index=7 capture-api=wgc do-timestamp=true "
         "show-cursor=true",
         std::nullopt, 7, false}}},
      {"monitor source with a usable crop gets no full fallback",
       crop(2880, 0, 960, 1080),
       kTwoMonitors,
       false,
       false,
       {{"monitor_crop", kWgcHandle2, right_half, 1, false}}},
      {"monitor source with a small crop",
       crop(1920, 0, 1920, 1060),
       kTwoMonitors,
       true,
       false,
       {{"monitor_full", kWgcHandle2, std::nullopt, 1, false}}},
      {"crop on no monitor picks the first",
       crop(9000, 9000, 10, 10),
       kTwoMonitors,
       true,
       false,
       {{"monitor_full",
         "d3d11screencapturesrc monitor-handle=65537 capture-api=wgc do-timestamp=true "
         "show-cursor=true",
         std::nullopt, 0, false}}},
      {"equal overlap: the later monitor wins",
       crop(1820, 0, 200, 1080),
       kTwoMonitors,
       true,
       false,
       {{"monitor_crop", kWgcHandle2, "videocrop top=0 right=1820 bottom=0 left=0", 1, false}}},
      {"handle beats index",
       [] {
         records::MirrorConfig c;
         c.monitor_handle = 131073;
         c.monitor_index = 0;
         return c;
       }(),
       kTwoMonitors,
       true,
       false,
       {{"monitor_full", kWgcHandle2, std::nullopt, 1, false}}},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(view(choose_window_capture_path(c.config, c.monitors, c.videocrop, c.gdi)), c.plans)
        << c.name;
  }
}

TEST(ChooseWindowCapturePathTest, NotesNameTheMonitorAndTheRoute) {
  const auto window = choose_window_capture_path(with_source(crop(2880, 0, 960, 1080), "window-42"),
                                                 kTwoMonitors, true, true);
  ASSERT_EQ(window.size(), 3u);
  EXPECT_EQ(window[0].note, "窗口源优先尝试 d3d11 window-handle + WGC；失败后再退回裁剪/整屏");
  EXPECT_EQ(window[1].note, "窗口源优先回退为显示器 1 + 裁剪区域采集，高风险机器改走 GDI 兼容抓屏");
  EXPECT_EQ(window[2].note, "窗口源最终回退为显示器 1 整屏采集（高风险机器改走 GDI 兼容抓屏）");
  const auto display =
      choose_window_capture_path(crop(2880, 0, 960, 1080), kTwoMonitors, true, false);
  ASSERT_EQ(display.size(), 1u);
  EXPECT_EQ(display[0].note, "显示器 1 采集并应用裁剪区域");
  EXPECT_EQ(choose_window_capture_path({}, {}, true, true)[0].note,
            "显示器 0 整屏采集（高风险机器改走 GDI 兼容抓屏）");
  const auto bypass = choose_window_capture_path(with_source(crop(2880, 0, 960, 1080), "window-42"),
                                                 kTwoMonitors, true, false);
  EXPECT_EQ(bypass[1].note,
            "窗口源优先回退为显示器 1 + 裁剪区域采集，绕过 d3d11 window-handle 不稳定路径");
}

TEST(HighRiskGraphicsTest, IntelWithAVirtualDisplay) {
  const struct {
    const char* adapters;
    bool high_risk;
  } cases[] = {
      {R"([{"AdapterCompatibility":"Intel Corporation","Name":"UHD 620"},)"
       R"({"Name":"IDD HOLOGRAPHIC"}])",
       true},
      {R"({"AdapterCompatibility":"Intel","Name":"Oray virtual"})", true},
      {R"({"AdapterCompatibility":null,"Name":"intel Virtual Display"})", true},
      {R"([{"Name":"Intel UHD"},{"VideoProcessor":"virtual display"}])", true},
      // The processor text counts only when there is no name.
      {R"([{"Name":"Intel UHD"},{"Name":"x","VideoProcessor":"virtual display"}])", false},
      {R"({"AdapterCompatibility":"Intel Corporation","Name":"UHD 620"})", false},
      {R"({"AdapterCompatibility":"NVIDIA","Name":"Parsec Virtual Display"})", false},
      {"[]", false},
      {"null", false},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(is_high_risk_graphics(json::Value::parse(c.adapters)), c.high_risk) << c.adapters;
  }
}

TEST(HostFactsTest, AnswersFromTheHostQuery) {
  constexpr const char* kRisky =
      R"([{"AdapterCompatibility":"Intel","Name":"UHD"},{"Name":"Oray IDD"}])";
  velmora::testing::install_fake_host(kRisky);
  EXPECT_TRUE(collect_gpu_info({}));
  // A window source is never high-risk, whatever the adapters.
  EXPECT_FALSE(collect_gpu_info(with_source({}, "window-9")));
  EXPECT_TRUE(collect_gpu_info(with_source({}, "window")));

  ::setenv("COMPUTERNAME", "desk", 1);
  ::unsetenv("OS");
  ::setenv("PROCESSOR_IDENTIFIER", "\xff", 1);
  auto lines = collect_host_info();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "host env: computer=desk os=unknown arch=x86_64 processor=unknown");
  EXPECT_EQ(lines[1], std::string("host gpu info: ") + kRisky);

  host_query::set_host_for_testing(
      std::make_unique<velmora::testing::FakeHost>(std::nullopt, R"({"Caption":"Debian"})"));
  EXPECT_FALSE(collect_gpu_info({}));
  lines = collect_host_info();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"(host os info: {"Caption":"Debian"})");
  host_query::set_host_for_testing(nullptr);
}

TEST(HostFactsTest, OutputToJson) {
  EXPECT_EQ(powershell_output_to_json(std::nullopt), json::Value(nullptr));
  EXPECT_EQ(powershell_output_to_json(R"({"a":1})"), json::Value::parse(R"({"a":1})"));
  EXPECT_EQ(powershell_output_to_json("plain words"), json::Value("plain words"));
}

TEST(MonitorInventoryTest, JoinedOrNone) {
  EXPECT_EQ(describe_monitor_inventory({}), "none");
  EXPECT_EQ(
      describe_monitor_inventory({monitor(0, 65537, -1920, 0), monitor(2, 7, 0, 0, 800, 600)}),
      "#0 handle=Some(65537) origin=(-1920, 0) size=1920x1080 | "
      "#2 handle=Some(7) origin=(0, 0) size=800x600");
}

}  // namespace
}  // namespace velmora::rtsp
