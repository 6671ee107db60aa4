#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fakes/captured_log.h"
#include "fakes/rtsp_host.h"
#include "fakes/temp_folder.h"
#include "records/app_paths.h"
#include "rtsp/snapshot.h"

namespace velmora::rtsp {
namespace {

namespace fs = std::filesystem;
using records::RtspRuntimeStats;
using records::RtspSenderState;
using records::RtspStartupStage;

RtspSenderState state_of(std::uint64_t session,
                         std::string state,
                         std::optional<std::string> detail = {},
                         bool recoverable = false) {
  return {session, std::move(state), "gstreamer", std::move(detail), std::nullopt, recoverable};
}

RtspStartupStage stage_of(std::uint64_t session,
                          std::string stage,
                          std::optional<std::string> detail = {},
                          std::string status = "ok") {
  return {session,   std::move(stage),  std::move(status), "gstreamer",
          "summary", std::move(detail), std::nullopt};
}

RtspRuntimeStats stats_of(std::uint64_t session, std::string phase) {
  RtspRuntimeStats s;
  s.session_id = session;
  s.phase = std::move(phase);
  s.backend = "gstreamer";
  return s;
}

// 2026-12-16 02:00:00.5 UTC.
std::chrono::system_clock::time_point fixed_now() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1797386400500));
}

class SnapshotTest : public ::testing::Test {
protected:
  // The snapshot's JSON; the path the observation was asked for lands in `asked_`.
  json::Value render() {
    auto text = render_rtsp_debug_snapshot(t_.host, sources());
    EXPECT_TRUE(text) << text.error();
    return json::Value::parse(text.value_or("null"));
  }

  SnapshotSources sources() {
    return {.observe =
                [this](const std::optional<std::string>& path) {
                  asked_ = path;
                  ++observed_;
                  MediaServerObservation o;
                  o.collected_at = "c";
                  o.metrics_endpoint = "http://127.0.0.1:39345/index/api";
                  o.active_path = path;
                  return o;
                },
            .now = fixed_now};
  }

  void record(std::vector<RtspSenderState> states,
              std::vector<RtspRuntimeStats> stats,
              std::vector<RtspStartupStage> stages,
              std::vector<std::string> logs = {}) {
    **t_.state.recent_sender_states.lock() = std::move(states);
    **t_.state.recent_runtime_stats.lock() = std::move(stats);
    **t_.state.recent_startup_stages.lock() = std::move(stages);
    **t_.state.recent_logs.lock() = std::move(logs);
  }

  velmora::testing::TempFolder dir_;
  velmora::testing::TestRtspHost t_{{}, dir_.path()};
  std::optional<std::string> asked_;
  int observed_ = 0;
};

TEST_F(SnapshotTest, PrettyFormInKeyOrder) {
  t_.state.session_counter = 2;
  **t_.state.last_sender_backend.lock() = "gstreamer";
  record({state_of(2, "streaming", "d")}, {stats_of(2, "live")},
         {stage_of(1, "old"), stage_of(0, "probe"),
          stage_of(2, "publish", "rtsp://127.0.0.1:8554/live/s1")},
         {"a \"quoted\" line"});
  auto text = render_rtsp_debug_snapshot(t_.host, sources());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, R"({
  "generated_at": "2026-12-16T02:00:00.500+00:00",
  "active_session_id": 2,
  "last_sender_backend": "gstreamer",
  "current_sender_state": {
    "session_id": 2,
    "state": "streaming",
    "backend": "gstreamer",
    "detail": "d",
    "last_error": null,
    "recoverable": false
  },
  "current_runtime_stats": {
    "session_id": 2,
    "phase": "live",
    "backend": "gstreamer",
    "audio_enabled": false,
    "width": null,
    "height": null,
    "video_fps": null,
    "audio_packet_rate": null,
    "video_bitrate_kbps": null,
    "audio_bitrate_kbps": null,
    "total_bitrate_kbps": null,
    "startup_latency_ms": null,
    "last_error": null
  },
  "startup_stages": [
    {
      "session_id": 0,
      "stage": "probe",
      "status": "ok",
      "backend": "gstreamer",
      "summary": "summary",
      "detail": null,
      "last_error": null
    },
    {
      "session_id": 2,
      "stage": "publish",
      "status": "ok",
      "backend": "gstreamer",
      "summary": "summary",
      "detail": "rtsp://127.0.0.1:8554/live/s1",
      "last_error": null
    }
  ],
  "recent_sender_states": [
    {
      "session_id": 2,
      "state": "streaming",
      "backend": "gstreamer",
      "detail": "d",
      "last_error": null,
      "recoverable": false
    }
  ],
  "recent_runtime_stats": [
    {
      "session_id": 2,
      "phase": "live",
      "backend": "gstreamer",
      "audio_enabled": false,
      "width": null,
      "height": null,
      "video_fps": null,
      "audio_packet_rate": null,
      "video_bitrate_kbps": null,
      "audio_bitrate_kbps": null,
      "total_bitrate_kbps": null,
      "startup_latency_ms": null,
      "last_error": null
    }
  ],
  "recent_logs": [
    "a \"quoted\" line"
  ],
  "mediamtx_observation": {
    "collected_at": "c",
    "metrics_endpoint": "http://127.0.0.1:39345/index/api",
    "metrics_available": false,
    "active_path": "live/s1",
    "path_readers": [],
    "rtsp_sessions": [],
    "matching_metric_lines": [],
    "note": null
  }
})");
}

TEST_F(SnapshotTest, SessionAndPathRules) {
  const std::string publish_url = "rtsp://127.0.0.1:8554/live/from-stage";

  struct Case {
    const char* name;
    std::uint64_t counter;
    std::vector<RtspSenderState> states;
    std::vector<RtspRuntimeStats> stats;
    std::vector<RtspStartupStage> stages;
    std::vector<std::string> logs;
    json::Value active;                    // active_session_id
    json::Value current_state;             // current_sender_state.state, null: none
    std::vector<std::string> stage_names;  // of startup_stages, in order
    std::optional<std::string> path;       // asked of the media server
  };

  const Case cases[] = {
      {"nothing recorded", 0, {}, {}, {}, {}, nullptr, nullptr, {}, std::nullopt},
      {"no session anywhere",
       0,
       {state_of(0, "idle"), state_of(0, "probing")},
       {},
       {stage_of(0, "a"), stage_of(0, "b")},
       {},
       nullptr,
       "probing",
       {"a", "b"},
       std::nullopt},
      {"largest sender state session",
       0,
       {state_of(5, "streaming"), state_of(3, "stopped")},
       {stats_of(9, "x")},
       {stage_of(3, "old"), stage_of(0, "shared"), stage_of(5, "new")},
       {},
       5,
       "streaming",
       {"shared", "new"},
       std::nullopt},
      {"statistics decide without states",
       0,
       {state_of(0, "idle")},
       {stats_of(4, "live"), stats_of(2, "live")},
       {stage_of(2, "other"), stage_of(4, "mine")},
       {},
       4,
       "idle",
       {"mine"},
       std::nullopt},
      {"stages decide last",
       0,
       {},
       {},
       {stage_of(6, "six"), stage_of(8, "eight")},
       {},
       8,
       nullptr,
       {"eight"},
       std::nullopt},
      {"counter without a matching state",
       7,
       {state_of(3, "first"), state_of(4, "last")},
       {},
       {},
       {},
       7,
       "last",
       {},
       std::nullopt},
      {"publish detail gives the path",
       1,
       {},
       {},
       {stage_of(1, "publish", publish_url)},
       {"x url=rtsp://127.0.0.1:8554/live/from-log"},
       1,
       nullptr,
       {"publish"},
       "live/from-stage"},
      {"publish detail not an address: newest log line decides",
       1,
       {},
       {},
       {stage_of(1, "publish", "publishing now")},
       {"url=rtsp://127.0.0.1:8554/live/older", "no address here",
        "[RTSP] starting url=  rtsp://127.0.0.1:8554/live/newest  ", "url=rtsp://host"},
       1,
       nullptr,
       {"publish"},
       "live/newest"},
      {"only the last publish stage counts",
       1,
       {},
       {},
       {stage_of(1, "publish", publish_url), stage_of(1, "publish2"),
        stage_of(0, "publish", "none")},
       {},
       1,
       nullptr,
       {"publish", "publish2", "publish"},
       std::nullopt},
      {"publish stage of another session is left out",
       2,
       {},
       {},
       {stage_of(1, "publish", publish_url)},
       {},
       2,
       nullptr,
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t_.state.session_counter = c.counter;
    record(c.states, c.stats, c.stages, c.logs);
    asked_ = "unset";
    auto snapshot = render();
    EXPECT_EQ(snapshot["active_session_id"], c.active);
    const auto& current = snapshot["current_sender_state"];
    EXPECT_EQ(current.is_null() ? json::Value(nullptr) : current["state"], c.current_state);
    std::vector<std::string> names;
    for (const auto& s : snapshot["startup_stages"]) {
      names.push_back(s["stage"].get<std::string>());
    }
    EXPECT_EQ(names, c.stage_names);
    EXPECT_EQ(asked_, c.path);
  }
}

TEST(SnapshotCompactionTest, MergesRepeatsByKey) {
  auto states = compact_sender_states({state_of(1, "s", "a", false), state_of(2, "s", "zz"),
                                       state_of(1, "s", "abc", false), state_of(1, "s", "ab", true),
                                       state_of(1, "s", std::nullopt, true)});
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].detail, "abc");  // longest kept, an absent one changes nothing
  EXPECT_TRUE(states[0].recoverable);  // the latest flag
  EXPECT_EQ(states[1].session_id, 2u);

  auto first = state_of(1, "s", "ab");
  auto later = state_of(1, "s", "cd");
  later.last_error = "e";
  auto same_length = compact_sender_states({first, later});
  ASSERT_EQ(same_length.size(), 1u);
  EXPECT_EQ(same_length[0].detail, "ab");  // equal length keeps the earlier text
  EXPECT_EQ(same_length[0].last_error, "e");

  auto a = stats_of(1, "live");
  a.video_fps = 30;
  a.width = 1280;
  a.last_error = "long error";
  auto b = stats_of(1, "live");
  b.audio_enabled = true;
  b.width = 1920;
  b.total_bitrate_kbps = 6000;
  b.last_error = "short";
  auto stats = compact_runtime_stats({a, stats_of(1, "other"), b});
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].video_fps, 30);
  EXPECT_EQ(stats[0].width, 1920u);
  EXPECT_EQ(stats[0].total_bitrate_kbps, 6000);
  EXPECT_TRUE(stats[0].audio_enabled);
  EXPECT_EQ(stats[0].last_error, "long error");
  EXPECT_EQ(stats[1].phase, "other");

  auto s1 = stage_of(1, "publish", "x", "running");
  auto s2 = stage_of(1, "publish", std::nullopt, "ok");
  s2.summary = "done";
  s2.backend = "gstreamer";
  auto other_backend = stage_of(1, "publish");
  other_backend.backend = "ffmpeg";
  auto stages = compact_startup_stages({s1, other_backend, s2});
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0].status, "ok");
  EXPECT_EQ(stages[0].summary, "done");
  EXPECT_EQ(stages[0].detail, "x");
  EXPECT_EQ(stages[1].backend, "ffmpeg");
}

template <class T>
void poison(app::PoisonMutex<T>& slot) {
  try {
    auto guard = slot.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST_F(SnapshotTest, AnyPoisonedSlotFailsAndWritesNothing) {
  const std::function<void(app::StreamingState&)> poisoners[] = {
      [](app::StreamingState& s) { poison(s.recent_logs); },
      [](app::StreamingState& s) { poison(s.recent_sender_states); },
      [](app::StreamingState& s) { poison(s.recent_runtime_stats); },
      [](app::StreamingState& s) { poison(s.recent_startup_stages); },
      [](app::StreamingState& s) { poison(s.last_sender_backend); },
  };
  for (std::size_t i = 0; i < std::size(poisoners); ++i) {
    SCOPED_TRACE(i);
    velmora::testing::TestRtspHost t({}, dir_.path());
    poisoners[i](t.state);
    const fs::path file = dir_.path() / "snap.json";
    auto built = build_rtsp_debug_snapshot(t.host, file, sources());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "poisoned lock: another task failed inside");
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_EQ(observed_, 0);
}

TEST_F(SnapshotTest, BuildWritesTheFileAndNamesAFailedPath) {
  const fs::path file = dir_.path() / "rtsp_debug_snapshot.json";
  ASSERT_TRUE(build_rtsp_debug_snapshot(t_.host, file, sources()));
  EXPECT_EQ(paths::read_file(file).value(), render_rtsp_debug_snapshot(t_.host, sources()).value());
  const fs::path missing = dir_.path() / "no-such-folder" / "x.json";
  auto failed = build_rtsp_debug_snapshot(t_.host, missing, sources());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().starts_with("Failed to write RTSP debug snapshot " + missing.string() + ": "))
      << failed.error();
}

TEST_F(SnapshotTest, ExportWritesLatestAndTimestampedFiles) {
  velmora::testing::CapturedLog log;
  const fs::path logs = dir_.path() / "logs";  // made by the export
  std::time_t t = std::chrono::system_clock::to_time_t(fixed_now());
  std::tm local{};
  ::localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  const fs::path stamped = logs / ("rtsp_debug_snapshot_" + std::string(stamp) + ".json");

  export_rtsp_debug_snapshot(t_.host, sources());
  EXPECT_TRUE(fs::is_regular_file(logs / "rtsp_debug_snapshot_latest.json"));
  EXPECT_TRUE(fs::is_regular_file(stamped));
  EXPECT_EQ(observed_, 2);  // two separate builds
  EXPECT_EQ(log.count_containing("info|[RTSP] auto-exported latest debug snapshot to " +
                                 (logs / "rtsp_debug_snapshot_latest.json").string()),
            1u);
  EXPECT_EQ(log.count_containing("info|[RTSP] auto-exported timestamped debug snapshot to " +
                                 stamped.string()),
            1u);

  // Both names taken by folders: neither file can be written, both failures are logged.
  fs::remove(logs / "rtsp_debug_snapshot_latest.json");
  fs::remove(stamped);
  fs::create_directories(logs / "rtsp_debug_snapshot_latest.json");
  fs::create_directories(stamped);
  export_rtsp_debug_snapshot(t_.host, sources());
  EXPECT_EQ(log.count_containing("info|[RTSP] failed to auto-export latest debug snapshot: "
                                 "Failed to write RTSP debug snapshot "),
            1u);
  EXPECT_EQ(log.count_containing("info|[RTSP] failed to auto-export timestamped debug snapshot: "
                                 "Failed to write RTSP debug snapshot "),
            1u);
  EXPECT_TRUE(fs::is_directory(logs / "rtsp_debug_snapshot_latest.json"));
}

TEST_F(SnapshotTest, ExportSkipsWithoutALogFolder) {
  velmora::testing::CapturedLog log;
  t_.host.paths.log_dir = []() -> PathResult {
    return std::unexpected("none");
  };
  export_rtsp_debug_snapshot(t_.host, sources());
  EXPECT_EQ(log.count_containing("info|[RTSP] skip auto-export: app_log_dir unavailable"), 1u);

  const fs::path file = dir_.write("a-file", "");
  t_.host.paths.log_dir = [file]() -> PathResult {
    return file / "logs";
  };
  export_rtsp_debug_snapshot(t_.host, sources());
  EXPECT_EQ(log.count_containing("info|[RTSP] skip auto-export: failed to create log dir " +
                                 (file / "logs").string() + ": "),
            1u);
  EXPECT_EQ(observed_, 0);
}

}  // namespace
}  // namespace velmora::rtsp
