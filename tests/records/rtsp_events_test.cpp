#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/records/rtsp_events.h"

// A container shaped like the RTSP debug snapshot, to check how the payload records nest in a
// pretty document.
struct SnapshotFixture {
  std::optional<velmora::records::RtspRuntimeStats> current_runtime_stats;
  std::vector<velmora::records::RtspSenderState> recent_sender_states;
  std::vector<velmora::records::RtspRuntimeStats> recent_runtime_stats;
  std::optional<velmora::json::Value> mediamtx_observation;
};

VELMORA_JSON_RECORD(SnapshotFixture,
                    field("current_runtime_stats", &R::current_runtime_stats),
                    field("recent_sender_states", &R::recent_sender_states),
                    field("recent_runtime_stats", &R::recent_runtime_stats),
                    field("mediamtx_observation", &R::mediamtx_observation));

namespace velmora::records {
namespace {

TEST(RtspSenderStateTest, PayloadForms) {
  EXPECT_EQ(encode_rtsp_sender_state(
                RtspSenderState{3, "starting", "gstreamer", std::nullopt, std::nullopt, false}),
            R"({"session_id":3,"state":"starting","backend":"gstreamer","detail":null,)"
            R"("last_error":null,"recoverable":false})");
  EXPECT_EQ(encode_rtsp_sender_state(RtspSenderState{18446744073709551615u, "failed", "ffmpeg",
                                                     "exit 1", "pipe\t\"broken\"", true}),
            R"({"session_id":18446744073709551615,"state":"failed","backend":"ffmpeg",)"
            R"("detail":"exit 1","last_error":"pipe\t\"broken\"","recoverable":true})");
}

TEST(RtspRuntimeStatsTest, UnknownSizeAndRates) {
  RtspRuntimeStats stats;
  stats.session_id = 7;
  stats.phase = "streaming";
  stats.backend = "gstreamer";
  stats.video_fps = 30.0;
  stats.audio_packet_rate = 46.875;
  stats.video_bitrate_kbps = std::numeric_limits<double>::quiet_NaN();
  stats.total_bitrate_kbps = 1e21;
  stats.audio_bitrate_kbps = -std::numeric_limits<double>::infinity();
  stats.startup_latency_ms = 850;
  EXPECT_EQ(encode_rtsp_runtime_stats(stats),
            R"({"session_id":7,"phase":"streaming","backend":"gstreamer","audio_enabled":false,)"
            R"("width":null,"height":null,"video_fps":30.0,"audio_packet_rate":46.875,)"
            R"("video_bitrate_kbps":null,"audio_bitrate_kbps":null,"total_bitrate_kbps":1e21,)"
            R"("startup_latency_ms":850,"last_error":null})");
}

TEST(RtspStartupStageTest, PayloadForm) {
  const std::string text = encode_rtsp_startup_stage(
      RtspStartupStage{2, "publish", "ok", "ffmpeg", "已连接", std::nullopt, std::nullopt});
  EXPECT_EQ(text, R"({"session_id":2,"stage":"publish","status":"ok","backend":"ffmpeg",)"
                  R"("summary":"已连接","detail":null,"last_error":null})");
  EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos);
}

TEST(RtspSmokeTestResultTest, CompactListsInOrder) {
  RtspSmokeTestResult result;
  result.rtsp_url = "rtsp://127.0.0.1:8554/live";
  result.session_id = 5;
  result.logs = {"a", "b"};
  result.states = {RtspSenderState{5, "running", "gstreamer", std::nullopt, std::nullopt, false}};
  result.startup_stages = {
      RtspStartupStage{5, "probe", "ok", "gstreamer", "s", std::nullopt, std::nullopt}};
  EXPECT_EQ(json::to_compact(result),
            R"({"rtsp_url":"rtsp://127.0.0.1:8554/live","session_id":5,"logs":["a","b"],)"
            R"("states":[{"session_id":5,"state":"running","backend":"gstreamer","detail":null,)"
            R"("last_error":null,"recoverable":false}],"stats":[],)"
            R"("startup_stages":[{"session_id":5,"stage":"probe","status":"ok",)"
            R"("backend":"gstreamer","summary":"s","detail":null,"last_error":null}]})");
}

TEST(RtspSmokeTestResultTest, NoSessionIsNull) {
  RtspSmokeTestResult result;
  result.rtsp_url = "rtsp://127.0.0.1:8554/live";
  EXPECT_EQ(json::to_compact(result),
            R"({"rtsp_url":"rtsp://127.0.0.1:8554/live","session_id":null,)"
            R"("logs":[],"states":[],"stats":[],"startup_stages":[]})");
}

TEST(RtspSnapshotFieldsTest, PrettyNesting) {
  SnapshotFixture empty;
  EXPECT_EQ(json::to_pretty(empty), "{\n"
                                    "  \"current_runtime_stats\": null,\n"
                                    "  \"recent_sender_states\": [],\n"
                                    "  \"recent_runtime_stats\": [],\n"
                                    "  \"mediamtx_observation\": null\n"
                                    "}");

  SnapshotFixture full;
  RtspRuntimeStats stats;
  stats.session_id = 1;
  stats.phase = "p";
  stats.backend = "b";
  stats.width = 1280;
  full.current_runtime_stats = stats;
  full.recent_sender_states = {RtspSenderState{1, "s", "b", "d", std::nullopt, true}};
  full.mediamtx_observation = json::Value::parse(R"({"rtsp_sessions":[],"path_readers":[{}]})");
  const std::string text = json::to_pretty(full);
  EXPECT_TRUE(text.starts_with("{\n"
                               "  \"current_runtime_stats\": {\n"
                               "    \"session_id\": 1,\n"
                               "    \"phase\": \"p\",\n"
                               "    \"backend\": \"b\",\n"
                               "    \"audio_enabled\": false,\n"
                               "    \"width\": 1280,\n"
                               "    \"height\": null,\n"))
      << text;
  EXPECT_NE(text.find("    \"last_error\": null\n"
                      "  },\n"
                      "  \"recent_sender_states\": [\n"
                      "    {\n"
                      "      \"session_id\": 1,\n"
                      "      \"state\": \"s\",\n"
                      "      \"backend\": \"b\",\n"
                      "      \"detail\": \"d\",\n"
                      "      \"last_error\": null,\n"
                      "      \"recoverable\": true\n"
                      "    }\n"
                      "  ],\n"
                      "  \"recent_runtime_stats\": [],\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("  \"mediamtx_observation\": {\n"
                             "    \"path_readers\": [\n"
                             "      {}\n"
                             "    ],\n"
                             "    \"rtsp_sessions\": []\n"
                             "  }\n"
                             "}"))
      << text;
}

}  // namespace
}  // namespace velmora::records
