// Live re-layout through the harness's hooks: where a caps event on the compositor places the
// picture, what the source-caps watch stores and records, the outcomes of a window-geometry
// update, and the window-geometry watch ticking on the manual clock.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/fit_pad_reader.h"
#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/mapped_window.h"

namespace velmora::native_webrtc {
namespace {

using testing::fit_pad;
using testing::HookHarness;
using testing::MappedWindow;
using testing::pad_of;
using testing::stored_size;

std::string source_caps(int width, int height) {
  return "video/x-raw,format=I420,width=" + std::to_string(width) +
         ",height=" + std::to_string(height) + ",framerate=30/1";
}

// A running fit stage (webrtcbin stands apart: without a peer it would hold the stream back): a
// test picture of `width` x `height` fitted into
// 1920 x 1080, with every element the launch step and the layout look up.
std::string fit_stage_text(int width, int height) {
  return "videotestsrc is-live=true ! video/x-raw,format=I420,framerate=30/1 ! videoscale ! "
         "capsfilter name=source_caps caps=" +
         source_caps(width, height) +
         " ! queue name=video_input_queue ! videoscale ! "
         "capsfilter name=precompose_scale_caps ! compositor name=fit_comp background=black ! "
         "capsfilter name=fit_outcaps caps=video/x-raw,width=1920,height=1080 ! videoconvert ! "
         "identity name=sender_preenc_probe ! "
         "x264enc name=selected_encoder tune=zerolatency speed-preset=ultrafast ! "
         "identity name=sender_encoded_probe ! rtph264pay config-interval=-1 ! "
         "application/x-rtp,media=video,encoding-name=H264,payload=96 ! "
         "queue name=rtp_output_queue ! identity name=sender_rtp_probe ! "
         "fakesink sync=false async=false webrtcbin name=webrtc bundle-policy=max-bundle";
}

json::Value stage_config(json::Value source_id,
                         json::Value fit_mode,
                         std::optional<std::pair<int, int>> stored) {
  auto config = testing::sample_config();
  config["source_id"] = std::move(source_id);
  config["fit_mode"] = std::move(fit_mode);
  config["width"] = 1920;
  config["height"] = 1080;
  if (stored) {
    config["source_width"] = stored->first;
    config["source_height"] = stored->second;
  }
  return config;
}

json::Value window_source(const MappedWindow& window) {
  return "window-" + std::to_string(window.id());
}

// Frames leaving the compositor: their caps events have passed both probes before them.
void wait_for_frames(HookHarness& h) {
  h.fn_ok("test_watch_pad", {"fit_outcaps", "src"});
  auto seen = h.fn_ok("test_wait_pad", {"fit_outcaps", "src", 3, 20000});
  ASSERT_GE(seen["buffers"].get<int>(), 3) << seen.dump();
}

// The config is stored before the launch, as a running session's is when its caps change, so
// the probes act on the first caps events too.
void launch_stage(HookHarness& h, const std::string& text, const json::Value& config) {
  h.ok("test_native_state", {{"config", config}});
  h.fn_ok("launch_native_pipeline", {text, config, nullptr, false});
  wait_for_frames(h);
}

// An empty record of a stopped session, so a launch's window-geometry watch ends at its first
// check and only the probes act.
void launch_unwatched(HookHarness& h, const std::string& text, const json::Value& config) {
  h.fn_ok("reset_session_record", {"unwatched", config});
  h.fn_ok("mark_session_stopped");
  launch_stage(h, text, config);
}

// The test source turns `width` x `height`; returns once frames of that size have left the
// queue whose probe watches the source's caps, so the probe has acted on them.
void change_source_caps(HookHarness& h, int width, int height) {
  h.fn_ok("test_watch_pad", {"video_input_queue", "src"});
  h.fn_ok("set_caps_property", {"source_caps", source_caps(width, height)});
  const std::string wanted =
      "width=(int)" + std::to_string(width) + ", height=(int)" + std::to_string(height);
  json::Value seen;
  for (int buffers = 1; buffers <= 60; ++buffers) {
    seen = h.fn_ok("test_wait_pad", {"video_input_queue", "src", buffers, 5000});
    if (seen["buffers"].get<int>() < buffers) {
      break;
    }
    if (seen["caps"].get<std::string>().find(wanted) != std::string::npos) {
      return;
    }
  }
  ADD_FAILURE() << "the source never turned " << wanted << ": " << seen.dump();
}

void clear_session(HookHarness& h) {
  h.ok("test_native_pipeline", {{"launch", nullptr}});
  h.ok("test_native_state", {{"running", false}, {"config", nullptr}});
}

std::vector<std::string> relayout_stages(HookHarness& h) {
  std::vector<std::string> out;
  auto record = h.snapshot();
  for (const auto& event : record["recent_events"]) {
    auto stage = event["stage"].get<std::string>();
    // A source may send its caps more than once and each diverging one is recorded: each
    // stage counts at its first place.
    const bool repeated = std::find(out.begin(), out.end(), stage) != out.end();
    if (!repeated &&
        (stage.starts_with("fit_source_caps") || stage.starts_with("fit_live_window") ||
         stage.starts_with("window_geometry_update"))) {
      out.push_back(stage);
    }
  }
  return out;
}

// Waits until the record holds `count` events of `stage`; the watch runs on its own.
json::Value wait_for_events(HookHarness& h, const std::string& stage, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto found = h.events_of(stage);
    if (found.size() >= count || std::chrono::steady_clock::now() > deadline) {
      EXPECT_EQ(found.size(), count) << stage;
      return found;
    }
  }
}

bool has_display() {
  return std::getenv("DISPLAY") != nullptr;
}

TEST(FitPad, CapsOnTheCompositorPlaceA1280x1024SourceIn1920x1080ByFitMode) {
  struct Case {
    json::Value fit_mode;
    json::Value pad;
  };

  const Case cases[] = {
      {"contain", pad_of(285, 0, 1350, 1080)}, {"cover", pad_of(0, -228, 1920, 1536)},
      {"fill", pad_of(0, 0, 1920, 1080)},      {nullptr, pad_of(285, 0, 1350, 1080)},
      {"stretch", pad_of(285, 0, 1350, 1080)},
  };
  HookHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fit_mode.dump());
    // The stored size matches the caps: the placement comes from the compositor's probe alone.
    launch_unwatched(h, fit_stage_text(1280, 1024),
                     stage_config("monitor-0", c.fit_mode, std::pair{1280, 1024}));
    EXPECT_EQ(fit_pad(h), c.pad);
    EXPECT_TRUE(relayout_stages(h).empty()) << json::Value(relayout_stages(h)).dump();
    clear_session(h);
  }
}

TEST(SourceCapsWatch, StoresAChangedSourceSizeAndRecordsHowItWasLaidOut) {
  if (!has_display()) {
    GTEST_SKIP() << "no X display for the test's windows (run under the test environment)";
  }

  struct Case {
    const char* name;
    std::pair<int, int> caps;
    std::optional<std::pair<int, int>> window;
    std::pair<int, int> stored;
    std::vector<std::string> stages;
    std::pair<int, int> stored_after;
  };

  const Case cases[] = {
      {"monitor, new size",
       {1280, 1024},
       std::nullopt,
       {640, 480},
       {"fit_source_caps_updated"},
       {1280, 1024}},
      {"window, caps within 12 %",
       {1300, 730},
       std::pair{1280, 720},
       {640, 480},
       {"fit_live_window_updated"},
       {1280, 720}},
      {"window, caps 17 % wider",
       {1500, 720},
       std::pair{1280, 720},
       {640, 480},
       {"fit_source_caps_ignored", "fit_live_window_updated"},
       {1280, 720}},
      {"window, size already stored",
       {1300, 730},
       std::pair{1280, 720},
       {1280, 720},
       {},
       {1280, 720}},
      {"window, diverging caps, size stored",
       {1500, 720},
       std::pair{1280, 720},
       {1280, 720},
       {"fit_source_caps_ignored"},
       {1280, 720}},
  };
  HookHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Window, stored size and caps agree at the start; then the caps change, and the window
    // with them, as a resized window's capture does.
    std::optional<MappedWindow> window;
    json::Value source = "monitor-0";
    if (c.window) {
      window.emplace(c.stored.first, c.stored.second);
      ASSERT_NE(window->id(), 0u);
      source = window_source(*window);
    }
    launch_unwatched(h, fit_stage_text(c.stored.first, c.stored.second),
                     stage_config(source, nullptr, c.stored));
    if (window) {
      window->resize(c.window->first, c.window->second);
    }
    change_source_caps(h, c.caps.first, c.caps.second);
    EXPECT_EQ(relayout_stages(h), c.stages);
    EXPECT_EQ(stored_size(h), (json::Value{c.stored_after.first, c.stored_after.second}));
    const bool is_window = c.window.has_value();
    for (const char* stage : {"fit_source_caps_updated", "fit_live_window_updated"}) {
      for (const auto& event : h.events_of(stage)) {
        const auto& d = event["data"];
        EXPECT_EQ(d["apply_strategy"], is_window ? "live_window_geometry" : "observed_caps");
        EXPECT_EQ(d["layout_source_width"], c.stored_after.first);
        EXPECT_EQ(d["layout_source_height"], c.stored_after.second);
        EXPECT_EQ(d["observed_source_width"], c.caps.first);
        EXPECT_EQ(d["live_window_width"], is_window ? c.window->first : 0);
        EXPECT_EQ(d["previous_source_width"], c.stored.first);
        EXPECT_EQ(d["fit_mode"], "contain");
        EXPECT_EQ(d["target_width"], 1920);
        EXPECT_TRUE(d["layout"].contains("runtime")) << d.dump();
        EXPECT_TRUE(d["apply_result"].contains("fit_pad")) << d.dump();
      }
    }
    for (const auto& event : h.events_of("fit_source_caps_ignored")) {
      const auto& d = event["data"];
      EXPECT_FALSE(d.contains("layout")) << d.dump();
      EXPECT_EQ(d["observed_source_width"], c.caps.first);
      EXPECT_EQ(d["live_window_width"], c.window->first);
    }
    clear_session(h);
  }
}

TEST(WindowGeometryUpdate, AppliesOnlyANewWindowSizeAndStoresItBeforeApplying) {
  if (!has_display()) {
    GTEST_SKIP() << "no X display for the test's windows (run under the test environment)";
  }
  MappedWindow window(1600, 900);
  ASSERT_NE(window.id(), 0u);
  const json::Value source = window_source(window);
  const std::string stage = "videotestsrc is-live=true ! capsfilter name=precompose_scale_caps ! "
                            "compositor name=fit_comp ! capsfilter name=fit_outcaps ! "
                            "videoconvert ! fakesink";
  const std::string no_compositor = "videotestsrc is-live=true ! fakesink";

  struct Case {
    const char* name;
    const std::string& launch;
    json::Value config;
    std::pair<int, int> size;
    // Null: nothing to do; a text: the failure; an object: the applied record's data.
    json::Value outcome;
    std::pair<int, int> stored_after;
  };

  const Case cases[] = {
      {"no height",
       stage,
       stage_config(source, nullptr, std::pair{1280, 720}),
       {1600, 0},
       nullptr,
       {1280, 720}},
      {"monitor capture",
       stage,
       stage_config("monitor-0", nullptr, std::pair{1280, 720}),
       {1600, 900},
       nullptr,
       {1280, 720}},
      {"size already stored",
       stage,
       stage_config(source, nullptr, std::pair{1600, 900}),
       {1600, 900},
       nullptr,
       {1600, 900}},
      {"new size",
       stage,
       stage_config(source, "cover", std::pair{1280, 720}),
       {1600, 900},
       json::Value::object(),
       {1600, 900}},
      {"the layout fails",
       no_compositor,
       stage_config(source, nullptr, std::pair{1280, 720}),
       {1600, 900},
       "Native WebRTC precompose_scale_caps element not found",
       {1600, 900}},
  };
  HookHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.ok("test_native_pipeline", {{"launch", c.launch}, {"state", "playing"}});
    h.ok("test_native_state", {{"config", c.config}});
    auto answer = h.fn("update_layout_for_window_geometry",
                       {c.size.first, c.size.second, "window_geometry_watch"});
    if (c.outcome.is_string()) {
      EXPECT_EQ(answer["error"], c.outcome);
    } else if (c.outcome.is_null()) {
      EXPECT_EQ(answer["result"], nullptr) << answer.dump();
    } else {
      const auto& d = answer["result"];
      EXPECT_EQ(d["trigger"], "window_geometry_watch");
      EXPECT_EQ(d["source_width"], 1600);
      EXPECT_EQ(d["previous_source_width"], 1280);
      EXPECT_EQ(d["previous_source_height"], 720);
      EXPECT_EQ(d["fit_mode"], "cover");
      EXPECT_EQ(d["apply_result"]["fit_pad"], pad_of(0, 0, 1920, 1080));
      auto updated = h.events_of("window_geometry_updated");
      ASSERT_FALSE(updated.empty());
      EXPECT_EQ(updated.back()["data"], d);
      EXPECT_EQ(h.snapshot()["last_layout"], d["layout"]);
    }
    EXPECT_EQ(stored_size(h), (json::Value{c.stored_after.first, c.stored_after.second}));
  }
  h.ok("test_native_state",
       {{"config", stage_config(source, nullptr, std::pair{1280, 720})}, {"poison", {"config"}}});
  EXPECT_EQ(
      h.fn("update_layout_for_window_geometry", {1600, 900, "window_geometry_watch"})["error"],
      "Failed to lock Native WebRTC config");
}

// One session of the watch: its record reset under `session_id`, the stage launched.
void start_watched(HookHarness& h, const std::string& session_id, const json::Value& config) {
  h.fn_ok("reset_session_record", {session_id, config});
  launch_stage(h, fit_stage_text(1280, 720), config);
}

TEST(WindowGeometryWatch, FollowsTheWindowOnTheManualClockAndEndsWithItsSession) {
  if (!has_display()) {
    GTEST_SKIP() << "no X display for the test's windows (run under the test environment)";
  }
  MappedWindow window(1280, 720);
  ASSERT_NE(window.id(), 0u);
  const json::Value config = stage_config(window_source(window), nullptr, std::pair{1280, 720});
  HookHarness h;
  start_watched(h, "watch-1", config);

  struct Step {
    std::pair<int, int> size;
    json::Value pad;
  };

  const Step steps[] = {{{1600, 900}, pad_of(0, 0, 1920, 1080)},
                        {{1280, 1024}, pad_of(285, 0, 1350, 1080)}};
  std::pair<int, int> previous{1280, 720};
  std::size_t applied = 0;
  for (const auto& step : steps) {
    window.resize(step.size.first, step.size.second);
    h.ok("test_native_clock", {{"advance_ms", 350}});
    applied += 1;
    auto records = wait_for_events(h, "window_geometry_update_applied", applied);
    ASSERT_EQ(records.size(), applied);
    const auto& d = records.back()["data"];
    EXPECT_EQ(d["previous_source_width"], previous.first);
    EXPECT_EQ(d["previous_source_height"], previous.second);
    EXPECT_EQ(d["candidate_source_width"], step.size.first);
    EXPECT_EQ(d["candidate_source_height"], step.size.second);
    EXPECT_EQ(d["apply_strategy"], "live_window_geometry");
    EXPECT_EQ(stored_size(h), (json::Value{step.size.first, step.size.second}));
    EXPECT_EQ(fit_pad(h), step.pad);
    auto record = h.snapshot();
    EXPECT_EQ(record["config"]["source_width"], step.size.first);
    EXPECT_EQ(record["last_layout"]["metrics"]["source_size"],
              std::to_string(step.size.first) + "x" + std::to_string(step.size.second));
    previous = step.size;
  }
  // Each applied update: the layout's record, then the watch's.
  std::vector<std::string> order;
  auto record = h.snapshot();
  for (const auto& event : record["recent_events"]) {
    auto stage = event["stage"].get<std::string>();
    if (stage.starts_with("window_geometry_update")) {
      order.push_back(stage);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "window_geometry_updated", "window_geometry_update_applied",
                       "window_geometry_updated", "window_geometry_update_applied"}));
  EXPECT_EQ(h.events_of("window_geometry_updated")[0]["data"]["trigger"], "window_geometry_watch");

  // Stopped and started again before the old watch's next tick: only the new one acts.
  h.fn_ok("mark_session_stopped");
  clear_session(h);
  auto restarted = config;
  restarted["source_width"] = 1280;
  restarted["source_height"] = 1024;
  start_watched(h, "watch-2", restarted);
  for (std::size_t round = 1; round <= 2; ++round) {
    window.resize(round == 1 ? 1600 : 1280, round == 1 ? 900 : 720);
    h.ok("test_native_clock", {{"advance_ms", 350}});
    wait_for_events(h, "window_geometry_updated", round);
  }
  EXPECT_EQ(h.events_of("window_geometry_update_applied").size(), 2u);
  EXPECT_EQ(stored_size(h), (json::Value{1280, 720}));
  clear_session(h);
}

}  // namespace
}  // namespace velmora::native_webrtc
