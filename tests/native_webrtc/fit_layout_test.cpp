// Fit layout through the harness's hooks: the rectangle and metrics of each mode, the fit
// stage's texts and log lines, applying a layout (failures in step order, a running stage
// renegotiating, a frame of the old size in flight) and the size of a window source measured on
// a real X window.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window_size/test_window.h"
#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/layout_log.h"

namespace velmora::native_webrtc {
namespace {

using testing::harness_log_text;
using testing::HookHarness;
using testing::sample_config;

// The fit stage as the session builds it, fed 320x240, with `behind` between it and the encoder
// of what leaves it.
std::string fit_stage(const std::string& behind) {
  return "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! "
         "videoscale ! capsfilter name=precompose_scale_caps "
         "caps=video/x-raw,width=320,height=240,pixel-aspect-ratio=1/1 ! "
         "compositor name=fit_comp background=black sink_0::xpos=0 sink_0::ypos=0 "
         "sink_0::width=320 sink_0::height=240 ! capsfilter name=fit_outcaps "
         "caps=video/x-raw,width=320,height=240,pixel-aspect-ratio=1/1 ! " +
         behind +
         " ! x264enc name=selected_encoder speed-preset=ultrafast tune=zerolatency ! "
         "fakesink name=out sync=false";
}

// The same three named elements, not running.
constexpr const char* kIdleFitStage =
    "videotestsrc ! capsfilter name=precompose_scale_caps ! compositor name=fit_comp ! "
    "capsfilter name=fit_outcaps ! fakesink";

json::Value runtime_of(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return {{"fit_x", x}, {"fit_y", y}, {"fit_width", w}, {"fit_height", h}};
}

TEST(FitLayout, RectanglesAndMetricsByMode) {
  struct Case {
    std::string mode;
    std::int32_t tw, th, sw, sh;
    std::vector<std::int32_t> rect;  // w, h, x, y
    json::Value metrics;             // a subset of the metrics
  };

  const std::vector<Case> cases{
      {"contain",
       1920,
       1080,
       1080,
       1920,
       {608, 1080, 656, 0},
       {{"padding_left", 656},
        {"padding_right", 656},
        {"displayed_size", "608x1080"},
        {"displayed_width_ratio", 0.317},
        {"contain_scale", 0.563}}},
      {"cover",
       1920,
       1080,
       1080,
       1920,
       {1920, 3413, 0, -1166},
       {{"crop_top", 1166},
        {"crop_bottom", 1167},
        {"displayed_size", "1920x1080"},
        {"scaled_size", "1920x3413"},
        {"padding_top", 0}}},
      {"fill",
       1920,
       1080,
       1080,
       1920,
       {1920, 1080, 0, 0},
       {{"fill_scale_x", 1.778}, {"fill_scale_y", 0.563}, {"displayed_area_ratio", 1.0}}},
      {"contain",
       1920,
       1080,
       1366,
       768,
       {1920, 1079, 0, 0},
       {{"padding_bottom", 1}, {"padding_top", 0}, {"displayed_height_ratio", 0.999}}},
      {"cover",
       1920,
       1080,
       1366,
       768,
       {1921, 1080, 0, 0},
       {{"crop_left", 0}, {"crop_right", 1}, {"displayed_size", "1920x1080"}}},
      {"contain",
       1280,
       720,
       1920,
       1080,
       {1280, 720, 0, 0},
       {{"padding_left", 0},
        {"padding_right", 0},
        {"padding_top", 0},
        {"padding_bottom", 0},
        {"crop_left", 0},
        {"crop_right", 0},
        {"crop_top", 0},
        {"crop_bottom", 0},
        {"contain_scale", 0.667}}},
      {"contain",
       1920,
       1080,
       0,
       0,
       {1920, 1080, 0, 0},
       {{"source_aspect_ratio", 0.0},
        {"contain_scale", 0.0},
        {"fill_scale_x", 0.0},
        {"fill_scale_y", 0.0},
        {"source_size", "0x0"}}},
      {"cover", 1920, 1080, 0, 0, {1920, 1080, 0, 0}, {{"contain_scale", 0.0}}},
      {"fill", 1920, 1080, 0, 0, {1920, 1080, 0, 0}, {{"fill_scale_x", 0.0}}},
      {"contain",
       0,
       -4,
       1920,
       1080,
       {1, 1, 0, 0},
       {{"target_size", "0x-4"},
        {"target_aspect_ratio", 0.0},
        {"displayed_width_ratio", 0.0},
        {"displayed_area_ratio", 0.0}}},
      {"zoom", 1920, 1080, 1080, 1920, {608, 1080, 656, 0}, {{"fit_mode", "zoom"}}},
  };
  HookHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.sw) + "x" + std::to_string(c.sh) + " in " +
                 std::to_string(c.tw) + "x" + std::to_string(c.th));
    auto rect = h.fn_ok("compute_native_fit_rect", {c.mode, c.sw, c.sh, c.tw, c.th});
    EXPECT_EQ(
        rect,
        (json::Value{
            {"width", c.rect[0]}, {"height", c.rect[1]}, {"x", c.rect[2]}, {"y", c.rect[3]}}));
    auto fit = h.fn_ok("compute_fit_layout", {c.mode, c.tw, c.th, c.sw, c.sh});
    const auto& layout = fit["layout"];
    EXPECT_EQ(layout["fit_mode"], c.mode);
    EXPECT_EQ(layout["segment_kind"], "fit_compositor");
    const auto& runtime = layout["runtime"];
    EXPECT_EQ(runtime["fit_width"], c.rect[0]);
    EXPECT_EQ(runtime["fit_height"], c.rect[1]);
    EXPECT_EQ(runtime["fit_x"], c.rect[2]);
    EXPECT_EQ(runtime["fit_y"], c.rect[3]);
    // The output caps keep the target as given, however small.
    EXPECT_EQ(runtime["fit_outcaps"], "video/x-raw,width=" + std::to_string(c.tw) + ",height=" +
                                          std::to_string(c.th) + ",pixel-aspect-ratio=1/1");
    for (const auto& [key, want] : c.metrics.items()) {
      EXPECT_EQ(layout["metrics"][key], want) << key;
      EXPECT_EQ(layout["metrics"][key].is_number_float(), want.is_number_float()) << key;
    }
  }
}

TEST(FitLayout, StageTextsAndLogLines) {
  HookHarness h;
  auto cover = h.fn_ok("compute_fit_layout", {"cover", 1920, 1080, 1080, 1920});
  EXPECT_EQ(cover["pipeline_fragment"],
            "compositor name=fit_comp background=black sink_0::xpos=0 sink_0::ypos=-1166 "
            "sink_0::width=1920 sink_0::height=3413 ! capsfilter name=fit_outcaps "
            "caps=video/x-raw,width=1920,height=1080,pixel-aspect-ratio=1/1");
  EXPECT_EQ(cover["layout"]["runtime"]["precompose_scale_caps"],
            "video/x-raw,width=1920,height=3413,pixel-aspect-ratio=1/1");
  auto keys = std::vector<std::string>{};
  for (const auto& [key, value] : cover["layout"]["metrics"].items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys.size(), 21u);

  auto contain = h.fn_ok("compute_fit_layout", {"contain", 1920, 1080, 1080, 1920});
  // The ratio 1.0 is a float in the object and prints "1" in the log.
  EXPECT_TRUE(contain["layout"]["metrics"]["displayed_height_ratio"].is_number_float());
  h.fn_ok("log_fit_layout", {"StartLayout", contain["layout"]["metrics"]});
  h.fn_ok("log_fit_layout",
          {"UpdateFitMode", {{"fit_mode", 7}, {"padding_left", 12.5}, {"crop_top", 3}}});
  h.fn_ok("log_segment_runtime", {"Start", cover["layout"]});
  h.fn_ok("log_segment_runtime", {"Bare", json::Value::object()});

  auto log = harness_log_text(h.dir());
  EXPECT_NE(log.find("[Native WebRTC][StartLayout] mode=contain source=1080x1920(0.563) "
                     "target=1920x1080(1.778) displayed=608x1080 scaled=608x1080 "
                     "width_ratio=0.317 height_ratio=1 area_ratio=0.317 "
                     "padding(L/R/T/B)=656/656/0/0 crop(L/R/T/B)=0/0/0/0 "
                     "fill_scale(x/y)=1.778/0.563 contain_scale=0.563"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Native WebRTC][UpdateFitMode] mode=- source=-(0) target=-(0) "
                     "displayed=- scaled=- width_ratio=0 height_ratio=0 area_ratio=0 "
                     "padding(L/R/T/B)=0/0/0/0 crop(L/R/T/B)=0/0/3/0 fill_scale(x/y)=0/0 "
                     "contain_scale=0"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Native WebRTC][StartRuntime] segment_kind=fit_compositor "
                     "runtime={\"fit_height\":3413,\"fit_outcaps\":\"video/x-raw,width=1920,"
                     "height=1080,pixel-aspect-ratio=1/1\",\"fit_width\":1920,\"fit_x\":0,"
                     "\"fit_y\":-1166,\"precompose_scale_caps\":\"video/x-raw,width=1920,"
                     "height=3413,pixel-aspect-ratio=1/1\"}"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Native WebRTC][BareRuntime] segment_kind=- runtime={}"), std::string::npos)
      << log;
}

TEST(FitLayout, ApplyStopsAtTheFirstFailure) {
  struct Case {
    const char* what;
    const char* launch;
    json::Value layout;
    std::string error;  // a prefix for the caps parse failures
  };

  auto with = [](json::Value runtime, const char* key, json::Value value) {
    runtime[key] = std::move(value);
    return json::Value{{"runtime", std::move(runtime)}};
  };
  auto without = [](json::Value runtime, const char* key) {
    runtime.erase(key);
    return json::Value{{"runtime", std::move(runtime)}};
  };
  const json::Value place = runtime_of(0, 0, 64, 48);
  const std::vector<Case> cases{
      {"no runtime", kIdleFitStage, json::Value::object(), "Native WebRTC fit runtime missing"},
      {"runtime not an object",
       kIdleFitStage,
       {{"runtime", "x"}},
       "Native WebRTC fit runtime missing"},
      {"float fit_x", kIdleFitStage, with(place, "fit_x", 12.0), "Native WebRTC fit_x missing"},
      {"no fit_y", kIdleFitStage, without(place, "fit_y"), "Native WebRTC fit_y missing"},
      {"text fit_width", kIdleFitStage, with(place, "fit_width", "64"),
       "Native WebRTC fit_width missing"},
      {"no fit_height", kIdleFitStage, without(place, "fit_height"),
       "Native WebRTC fit_height missing"},
      {"bad precompose caps", kIdleFitStage, with(place, "precompose_scale_caps", "not caps,,"),
       "Failed to parse precompose scale caps `not caps,,`: "},
      {"no precompose element", "videotestsrc ! compositor name=fit_comp ! fakesink",
       with(place, "precompose_scale_caps", "video/x-raw,width=64,height=48"),
       "Native WebRTC precompose_scale_caps element not found"},
      {"no compositor",
       "videotestsrc ! capsfilter name=fit_outcaps ! fakesink",
       {{"runtime", place}},
       "Native WebRTC fit compositor not found"},
      {"no sink_0",
       "compositor name=fit_comp ! fakesink",
       {{"runtime", place}},
       "Native WebRTC fit compositor sink_0 pad not found"},
      {"bad output caps", kIdleFitStage, with(place, "fit_outcaps", "not caps,,"),
       "Failed to parse fit_outcaps caps `not caps,,`: "},
      {"no output element", "videotestsrc ! compositor name=fit_comp ! fakesink",
       with(place, "fit_outcaps", "video/x-raw,width=64,height=48"),
       "Native WebRTC fit_outcaps element not found"},
  };
  HookHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.ok("test_native_pipeline", {{"launch", c.launch}, {"state", "ready"}});
    auto answer = h.fn("apply_fit_layout", {c.layout});
    ASSERT_FALSE(answer["ok"].get<bool>()) << answer.dump();
    auto error = answer["error"].get<std::string>();
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  // What was set before the failure stays; no keyframe was asked for (a delivered one would
  // start the cool-down) and nothing was logged.
  h.ok("test_native_pipeline",
       {{"launch", "videotestsrc is-live=true ! capsfilter name=precompose_scale_caps ! "
                   "compositor name=fit_comp ! videoconvert ! x264enc name=selected_encoder "
                   "speed-preset=ultrafast tune=zerolatency ! fakesink"},
        {"state", "playing"}});
  json::Value runtime = place;
  runtime["precompose_scale_caps"] = "video/x-raw,width=64,height=48";
  runtime["fit_outcaps"] = "video/x-raw,width=80,height=60";
  EXPECT_EQ(h.fn("apply_fit_layout", {{{"runtime", runtime}}})["error"],
            "Native WebRTC fit_outcaps element not found");
  EXPECT_EQ(h.fn_ok("read_property_text", {"precompose_scale_caps", "caps"}),
            "(GstCaps) video/x-raw, width=(int)64, height=(int)48");
  auto log = harness_log_text(h.dir());
  EXPECT_EQ(log.find("[FitApply]"), std::string::npos) << log;
  auto keyframe = h.fn_ok("request_encoder_keyframe", {"layout_apply", false, false, false});
  EXPECT_EQ(keyframe["target"], "selected_encoder_sink_downstream");
}

TEST(FitLayout, ApplyWithoutCapsSetsThePadAndAsksForAKeyframe) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", fit_stage("videoconvert")}, {"state", "playing"}});
  json::Value layout{{"runtime", runtime_of(-3, 5, 200, 100)},
                     {"metrics", {{"fit_mode", "cover"}, {"source_size", "1x1"}}}};
  auto applied = h.fn_ok("apply_fit_layout", {layout});
  EXPECT_EQ(applied["precompose_scale_caps"], nullptr);
  EXPECT_EQ(applied["fit_pad"],
            (json::Value{{"xpos", -3}, {"ypos", 5}, {"width", 200}, {"height", 100}}));
  EXPECT_EQ(applied["keyframe_request"]["request_source"], "layout_apply");
  EXPECT_EQ(applied["keyframe_request"]["target"], "selected_encoder_sink_downstream");
  auto log = harness_log_text(h.dir());
  EXPECT_NE(log.find("[Native WebRTC][FitApply] mode=cover source=1x1 target=- displayed=- "
                     "precompose=- fit_outcaps=-"),
            std::string::npos)
      << log;
  // The keyframe started the cool-down: a second layout's request is held back.
  auto again = h.fn_ok("apply_fit_layout", {layout});
  EXPECT_EQ(again["keyframe_request"]["target"], "suppressed_cooldown");
}

TEST(FitLayout, ApplyRenegotiatesARunningStage) {
  HookHarness h;
  h.ok("test_native_pipeline", {{"launch", fit_stage("videoconvert")}, {"state", "playing"}});
  h.fn_ok("test_watch_pad", {"fit_outcaps", "src"});
  auto before = h.fn_ok("test_wait_pad", {"fit_outcaps", "src", 3, 20000});
  ASSERT_GE(before["buffers"].get<int>(), 3);
  EXPECT_NE(before["caps"].get<std::string>().find("width=(int)320, height=(int)240"),
            std::string::npos)
      << before.dump();

  auto fit = h.fn_ok("compute_fit_layout", {"contain", 640, 360, 320, 240});
  auto applied = h.fn_ok("apply_fit_layout", {fit["layout"]});
  EXPECT_EQ(applied["precompose_scale_caps"],
            "video/x-raw,width=480,height=360,pixel-aspect-ratio=1/1");
  EXPECT_EQ(applied["fit_pad"],
            (json::Value{{"xpos", 80}, {"ypos", 0}, {"width", 480}, {"height", 360}}));
  EXPECT_EQ(applied["keyframe_request"]["parser_src_sent"], true);

  // Frames keep flowing at the new sizes, through the scaler and out of the encoder.
  h.fn_ok("test_watch_pad", {"fit_outcaps", "src"});
  h.fn_ok("test_watch_pad", {"precompose_scale_caps", "src"});
  h.fn_ok("test_watch_pad", {"out", "sink"});
  auto after = h.fn_ok("test_wait_pad", {"fit_outcaps", "src", 10, 20000});
  ASSERT_GE(after["buffers"].get<int>(), 10);
  EXPECT_NE(after["caps"].get<std::string>().find("width=(int)640, height=(int)360"),
            std::string::npos)
      << after.dump();
  auto scaled = h.fn_ok("test_wait_pad", {"precompose_scale_caps", "src", 10, 20000});
  EXPECT_NE(scaled["caps"].get<std::string>().find("width=(int)480, height=(int)360"),
            std::string::npos)
      << scaled.dump();
  auto encoded = h.fn_ok("test_wait_pad", {"out", "sink", 10, 20000});
  ASSERT_GE(encoded["buffers"].get<int>(), 10);
  EXPECT_NE(encoded["caps"].get<std::string>().find("width=(int)640, height=(int)360"),
            std::string::npos)
      << encoded.dump();
  auto log = harness_log_text(h.dir());
  EXPECT_NE(log.find("[Native WebRTC][FitApply] mode=contain source=320x240 target=640x360 "
                     "displayed=480x360 precompose=video/x-raw,width=480,height=360,"
                     "pixel-aspect-ratio=1/1 fit_outcaps=video/x-raw,width=640,height=360,"
                     "pixel-aspect-ratio=1/1"),
            std::string::npos)
      << log;
}

// A frame made at the old size that reaches a filter after its new size, while a frame-rate
// change asks the stage to renegotiate (what a busy machine does when the two follow each
// other), still passes: the old size goes through until upstream has renegotiated, where it
// used to stop the whole stage as not negotiated.
TEST(FitLayout, AFrameOfTheOldSizeInFlightDoesNotStopTheStage) {
  for (const char* filter : {"precompose_scale_caps", "fit_outcaps"}) {
    SCOPED_TRACE(filter);
    HookHarness h;
    h.ok("test_native_pipeline",
         {{"launch", fit_stage("videoconvert ! videorate drop-only=true name=preencode_videorate ! "
                               "capsfilter name=preencode_rate_caps caps=video/x-raw,"
                               "framerate=30/1")},
          {"state", "playing"}});
    auto held = h.fn_ok("test_hold_pad", {filter, "sink", 20000});
    ASSERT_EQ(held["held"], true);
    h.fn_ok("set_preencode_rate_caps", {15, "test"});
    auto fit = h.fn_ok("compute_fit_layout", {"contain", 640, 360, 320, 240});
    h.fn_ok("apply_fit_layout", {fit["layout"]});
    h.fn_ok("test_watch_pad", {"out", "sink"});
    h.fn_ok("test_release_pad", {filter, "sink"});
    auto encoded = h.fn_ok("test_wait_pad", {"out", "sink", 10, 20000});
    EXPECT_GE(encoded["buffers"].get<int>(), 10) << encoded.dump();
    EXPECT_NE(encoded["caps"].get<std::string>().find("width=(int)640, height=(int)360"),
              std::string::npos)
        << encoded.dump();
  }
}

TEST(FitLayout, CapsDimensions) {
  HookHarness h;
  EXPECT_EQ(h.fn_ok("caps_dimensions", {"video/x-raw,width=1280,height=720"}),
            json::Value::array({1280, 720}));
  EXPECT_EQ(h.fn_ok("caps_dimensions", {"video/x-raw,width=[1,100],height=720"}), nullptr);
  EXPECT_EQ(h.fn_ok("caps_dimensions", {"video/x-raw,width=0,height=720"}), nullptr);
  EXPECT_EQ(h.fn_ok("caps_dimensions", {"video/x-raw,height=720"}), nullptr);
  EXPECT_EQ(h.fn_ok("caps_dimensions", {"video/x-raw,width=(double)12,height=720"}), nullptr);
  EXPECT_EQ(h.fn_ok("caps_dimensions", {"EMPTY"}), nullptr);
  EXPECT_EQ(h.fn_ok("caps_dimensions", {"video/x-raw,width=64,height=48;video/x-raw"}),
            json::Value::array({64, 48}));
}

TEST(FitLayout, WindowSourceSizeMeasuresTheLiveWindow) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "DISPLAY is not set";
  }
  window_size::testing::TestWindow window(321, 203);
  ASSERT_NE(window.id(), 0u);
  const std::string id = std::to_string(window.id());

  auto config = [](json::Value source_id, json::Value sw, json::Value sh) {
    auto c = sample_config();
    c["source_id"] = std::move(source_id);
    c["source_width"] = std::move(sw);
    c["source_height"] = std::move(sh);
    return c;
  };

  struct Case {
    json::Value config;
    json::Value window_size;
    json::Value effective_size;
  };

  const json::Value live = json::Value::array({321, 203});
  const json::Value configured = json::Value::array({800, 600});
  const json::Value output = json::Value::array({1280, 720});
  const std::vector<Case> cases{
      {config("window-" + id, 800, 600), live, live},
      {config("window-window-" + id, 800, 600), live, live},
      {config("window-+" + id, nullptr, nullptr), live, live},
      {config("window-", 800, 600), configured, configured},
      {config("window-" + id + "a", 800, 600), configured, configured},
      {config("window-4294967296", 800, 600), configured, configured},
      {config("window-4294967295", nullptr, nullptr), output, output},
      {config("Window-" + id, 800, 600), configured, configured},
      {config("monitor-0", 800, 600), configured, configured},
      {config(nullptr, nullptr, 600), json::Value::array({1280, 600}),
       json::Value::array({1280, 600})},
  };
  HookHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config["source_id"].dump());
    EXPECT_EQ(h.fn_ok("window_source_size", {c.config}), c.window_size);
    EXPECT_EQ(h.fn_ok("effective_source_size", {c.config}), c.effective_size);
  }
  window.resize(500, 280);
  EXPECT_EQ(h.fn_ok("window_source_size", {config("window-" + id, 800, 600)}),
            json::Value::array({500, 280}));
}

}  // namespace
}  // namespace velmora::native_webrtc
