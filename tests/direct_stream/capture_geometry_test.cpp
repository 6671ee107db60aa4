// Which monitor or window the direct pipeline captures, the GDI window crop, the captured size
// and the fit rectangle, over a fake desktop of two side-by-side 1920x1080 monitors.
#include <limits>

#include <gtest/gtest.h>

#include "direct_stream/capture_geometry.h"
#include "fakes/captured_log.h"
#include "fakes/fake_capture.h"

namespace velmora::direct_stream {
namespace {

using records::MirrorConfig;

const std::vector<capture::MonitorInfo> kTwoMonitors = {
    {.handle = 101, .x = 0, .y = 0, .width = 1920, .height = 1080},
    {.handle = 102, .x = 1920, .y = 0, .width = 1920, .height = 1080},
};

MirrorConfig source(std::string id) {
  MirrorConfig c;
  c.source_id = std::move(id);
  return c;
}

MirrorConfig
with_crop(MirrorConfig c, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  c.crop_x = x;
  c.crop_y = y;
  c.crop_w = w;
  c.crop_h = h;
  return c;
}

MirrorConfig with_index(MirrorConfig c, std::uint32_t index) {
  c.monitor_index = index;
  return c;
}

MirrorConfig with_handle(MirrorConfig c, std::uint64_t handle) {
  c.monitor_handle = handle;
  return c;
}

TEST(ResolveMonitorIndex, FirstRuleThatAppliesDecides) {
  struct Case {
    const char* name;
    MirrorConfig request;
    std::uint32_t expected;
  };

  const std::vector<Case> cases = {
      {"handle wins over index", with_index(with_handle({}, 102), 0), 1},
      {"unknown handle falls to index", with_index(with_handle({}, 999), 1), 1},
      {"index out of range skips the source id", with_index(source("monitor-1"), 5), 0},
      {"index out of range goes to the crop",
       with_crop(with_index(source("monitor-0"), 5), 2000, 100, 400, 300), 1},
      {"monitor source", source("monitor-1"), 1},
      {"display source with plus", source("display-+1"), 1},
      {"source beyond the list", source("monitor-2"), 0},
      {"prefix alone", source("monitor-"), 0},
      {"not a number", source("monitor-x"), 0},
      {"two plus signs", source("monitor-++1"), 0},
      {"minus sign", source("display--1"), 0},
      {"other prefix", source("screen-11"), 0},
      {"straddling window: larger share wins", with_crop({}, 1620, 0, 800, 600), 1},
      {"straddling window: equal shares, later wins", with_crop({}, 1520, 0, 800, 600), 1},
      {"window on the first only", with_crop({}, 100, 100, 800, 600), 0},
      {"window on no monitor", with_crop({}, 5000, 0, 800, 600), 0},
      {"crop without height",
       [] {
         auto c = with_crop({}, 2000, 0, 800, 600);
         c.crop_h.reset();
         return c;
       }(),
       0},
      {"window source with crop", with_crop(source("window-77"), 2000, 0, 800, 600), 1},
      {"nothing", {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_monitor_index(c.request, kTwoMonitors), c.expected) << c.name;
  }

  // A list that cannot be taken is empty: only the crop rule and the default remain, both 0.
  const MonitorList failed = std::unexpected(std::string("no display"));
  EXPECT_EQ(resolve_monitor_index(with_index(with_handle(source("monitor-1"), 101), 0), failed),
            0U);
  EXPECT_EQ(resolve_monitor_index(with_crop({}, 2000, 0, 800, 600), failed), 0U);
}

TEST(ResolveMonitorIndex, LogLineWritesOptionalsAsTheyAre) {
  EXPECT_EQ(resolved_capture_line(with_handle(source("monitor-1"), 65537), 1),
            "pontiro-tcp | resolved capture source_id=Some(\"monitor-1\") monitor_index=1 "
            "monitor_handle=Some(65537)");
  EXPECT_EQ(resolved_capture_line({}, 0),
            "pontiro-tcp | resolved capture source_id=None monitor_index=0 monitor_handle=None");
}

TEST(WindowSource, IdentifierAfterEveryWindowPrefix) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"window-123", 123},
      {"window-window-7", 7},
      {"window-+5", 5},
      {"window-18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"window-18446744073709551616", 0},
      {"window-", 0},
      {"window-abc", 0},
      {"window- 5", 0},
      {"window-5x", 0},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(window_id_of_source(id), expected) << id;
  }
  EXPECT_TRUE(is_window_source("window-1"));
  EXPECT_FALSE(is_window_source("monitor-1"));
  EXPECT_FALSE(is_window_source(std::nullopt));
}

TEST(ResolveGdiWindowCrop, CropsTheVisiblePartOfTheWindow) {
  const std::vector<capture::MonitorInfo> single = {{.handle = 1, .width = 1920, .height = 1080}};
  auto crop = resolve_gdi_window_crop(with_crop({}, -100, 50, 800, 600), single, 0);
  ASSERT_TRUE(crop) << crop.error();
  EXPECT_EQ(crop->element, "videocrop left=0 top=50 right=1220 bottom=430");
  EXPECT_EQ(crop->width, 700U);
  EXPECT_EQ(crop->height, 600U);

  // Offsets are relative to the monitor's origin.
  crop = resolve_gdi_window_crop(with_crop({}, 2000, 100, 400, 300), kTwoMonitors, 1);
  ASSERT_TRUE(crop) << crop.error();
  EXPECT_EQ(crop->element, "videocrop left=80 top=100 right=1440 bottom=680");
  EXPECT_EQ(crop->width, 400U);
  EXPECT_EQ(crop->height, 300U);
}

TEST(ResolveGdiWindowCrop, FailsWithTheUsersText) {
  auto no_x = with_crop({}, 0, 0, 800, 600);
  no_x.crop_x.reset();
  auto no_y = with_crop({}, 0, 0, 800, 600);
  no_y.crop_y.reset();
  auto no_h = with_crop({}, 0, 0, 800, 600);
  no_h.crop_h.reset();

  struct Case {
    MirrorConfig request;
    MonitorList monitors;
    std::uint32_t index;
    std::string error;
  };

  const std::vector<Case> cases = {
      {no_x, kTwoMonitors, 0, "Selected window has no horizontal position"},
      {no_y, kTwoMonitors, 0, "Selected window has no vertical position"},
      {with_crop({}, 0, 0, 0, 600), kTwoMonitors, 0, "Selected window has no usable width"},
      {no_h, kTwoMonitors, 0, "Selected window has no usable height"},
      {with_crop({}, 0, 0, 800, 0), kTwoMonitors, 0, "Selected window has no usable height"},
      {with_crop({}, 0, 0, 800, 600), std::unexpected(std::string("cannot open X display :9")), 0,
       "Unable to enumerate monitors for window capture: cannot open X display :9"},
      {with_crop({}, 0, 0, 800, 600), kTwoMonitors, 2,
       "Selected window monitor index 2 is no longer available"},
      {with_crop({}, 2000, 0, 800, 600), kTwoMonitors, 0,
       "Selected window does not overlap resolved monitor 0"},
      // Touching the monitor's edge is no overlap.
      {with_crop({}, 1920, 0, 800, 600), kTwoMonitors, 0,
       "Selected window does not overlap resolved monitor 0"},
  };
  for (const auto& c : cases) {
    auto crop = resolve_gdi_window_crop(c.request, c.monitors, c.index);
    ASSERT_FALSE(crop) << c.error;
    EXPECT_EQ(crop.error(), c.error);
  }
}

TEST(BuildCaptureSource, ElementCropAndCapturedSizePerSourceAndBackend) {
  const FrameSize output{1280, 720};
  const std::vector<capture::WindowInfo> windows = {
      {.id = 77, .outer_width = 810, .outer_height = 630},
      {.id = 78, .outer_width = 0, .outer_height = 400}};
  velmora::testing::FakeCapture desktop(kTwoMonitors, windows);

  struct Case {
    const char* name;
    MirrorConfig request;
    CaptureBackend backend;
    std::uint32_t index;
    std::string element;
    std::optional<std::string> crop;
    FrameSize captured;
  };

  const std::vector<Case> cases = {
      {"gdi monitor",
       source("monitor-1"),
       CaptureBackend::gdi,
       1,
       "gdiscreencapsrc monitor=1 do-timestamp=true cursor=true",
       std::nullopt,
       {1920, 1080}},
      {"gdi monitor beyond the list",
       {},
       CaptureBackend::gdi,
       4,
       "gdiscreencapsrc monitor=4 do-timestamp=true cursor=true",
       std::nullopt,
       output},
      {"d3d11 monitor by index",
       with_handle({}, 0),
       CaptureBackend::d3d11,
       1,
       "d3d11screencapturesrc monitor-index=1 do-timestamp=true show-cursor=true",
       std::nullopt,
       {1920, 1080}},
      {"d3d11 monitor by handle",
       with_handle({}, 102),
       CaptureBackend::d3d11,
       1,
       "d3d11screencapturesrc monitor-handle=102 do-timestamp=true show-cursor=true",
       std::nullopt,
       {1920, 1080}},
      {"d3d11 window",
       source("window-77"),
       CaptureBackend::d3d11,
       0,
       "d3d11screencapturesrc window-handle=77 capture-api=wgc do-timestamp=true show-cursor=true",
       std::nullopt,
       {810, 630}},
      {"d3d11 window without a width", source("window-78"), CaptureBackend::d3d11, 0,
       "d3d11screencapturesrc window-handle=78 capture-api=wgc do-timestamp=true show-cursor=true",
       std::nullopt, output},
      {"d3d11 window gone", source("window-79"), CaptureBackend::d3d11, 0,
       "d3d11screencapturesrc window-handle=79 capture-api=wgc do-timestamp=true show-cursor=true",
       std::nullopt, output},
      {"gdi window",
       with_crop(source("window-77"), 1820, 0, 800, 600),
       CaptureBackend::gdi,
       1,
       "gdiscreencapsrc monitor=1 do-timestamp=true cursor=true",
       "videocrop left=0 top=0 right=1220 bottom=480",
       {700, 600}},
  };
  for (const auto& c : cases) {
    auto built = build_capture_source(c.request, c.backend, c.index, desktop, output);
    ASSERT_TRUE(built) << c.name << ": " << built.error();
    EXPECT_EQ(built->element, c.element) << c.name;
    EXPECT_EQ(built->crop, c.crop) << c.name;
    EXPECT_EQ(built->captured, c.captured) << c.name;
  }

  velmora::testing::FakeCapture no_display(std::unexpected(std::string("no display")));
  auto monitor =
      build_capture_source(source("monitor-0"), CaptureBackend::gdi, 0, no_display, output);
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->captured, output);
  auto window = build_capture_source(with_crop(source("window-1"), 0, 0, 10, 10),
                                     CaptureBackend::gdi, 0, no_display, output);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), "Unable to enumerate monitors for window capture: no display");
}

TEST(BuildCaptureSource, LogsTheGdiWindowAndTheHandleCapture) {
  velmora::testing::FakeCapture desktop(kTwoMonitors);
  velmora::testing::CapturedLog log;
  ASSERT_TRUE(build_capture_source(with_crop(source("window-5"), -100, 50, 800, 600),
                                   CaptureBackend::gdi, 0, desktop, {1920, 1080}));
  ASSERT_TRUE(
      build_capture_source(with_handle({}, 102), CaptureBackend::d3d11, 1, desktop, {1920, 1080}));
  EXPECT_EQ(log.records(),
            (std::vector<std::string>{
                "info|pontiro-tcp | GDI window capture source_id=Some(\"window-5\") monitor=0 "
                "crop=videocrop left=0 top=50 right=1220 bottom=430 size=700x600",
                "info|pontiro-tcp | D3D11 monitor capture via HMONITOR handle=102 (index 1)"}));
}

TEST(CaptureFitRect, PlacesTheCapturedPictureOnTheOutput) {
  const FrameSize captured{1280, 1024};
  const FrameSize output{1920, 1080};
  const std::vector<std::pair<std::optional<std::string>, base::FitRect>> cases = {
      {"contain", {1350, 1080, 285, 0}}, {"cover", {1920, 1536, 0, -228}},
      {"fill", {1920, 1080, 0, 0}},      {std::nullopt, {1350, 1080, 285, 0}},
      {"stretch", {1350, 1080, 285, 0}},
  };
  for (const auto& [mode, expected] : cases) {
    EXPECT_EQ(capture_fit_rect(mode, captured, output), expected) << mode.value_or("(none)");
  }
}

}  // namespace
}  // namespace velmora::direct_stream
