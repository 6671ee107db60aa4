// The RTSP mirroring commands and the smoke test through the harness, with the harness (and so
// the media server on its fixed ports) in a network namespace of the test's own. Needs a display
// and a sound server (scripts/test-env.sh); the host's graphics answers come from a file.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/process.h"
#include "fakes/build_dir.h"
#include "fakes/private_pulse.h"
#include "fakes/raw_http.h"
#include "records/json/value.h"
#include "support/footprint.h"
#include "support/netns.h"
#include "tests/harness/harness_process.h"
#include "tests/rtsp/mirroring_harness.h"

namespace velmora::rtsp {
namespace {

using namespace std::chrono_literals;
using velmora::testing::Netns;

constexpr const char* kUrl = "rtsp://127.0.0.1:8554/live/road-test";
// An Intel adapter beside a virtual display driver: the GDI capture route.
constexpr const char* kHighRiskAnswers =
    R"({"gpu_info":"[{\"AdapterCompatibility\":\"Intel Corporation\",\"Name\":\"Intel UHD\"},)"
    R"({\"Name\":\"IddSampleDriver Device\"}]","os_info":null})";
constexpr const char* kPlainAnswers = R"({"gpu_info":null,"os_info":null})";
constexpr const char* kGstBackend = "windows_gstreamer_rtsp_experimental";

using testing::MirroringHarness;

// "name:key" for each RTSP record event ("rtsp-sender-state:preparing"), in order.
std::vector<std::string> report_order(const std::vector<MirroringHarness::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.name == "rtsp-sender-state") {
      out.push_back("state:" + e.payload["state"].get<std::string>());
    } else if (e.name == "rtsp-startup-stage") {
      out.push_back("stage:" + e.payload["stage"].get<std::string>() + "/" +
                    e.payload["status"].get<std::string>());
    } else if (e.name == "rtsp-runtime-stats") {
      out.push_back("stats:" + e.payload["phase"].get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> ffmpeg_log_lines(const std::vector<MirroringHarness::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.name == "ffmpeg-log" && e.payload.is_string()) {
      out.push_back(e.payload.get<std::string>());
    }
  }
  return out;
}

bool contains_line(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& l : lines) {
    if (l.find(needle) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(RtspMirroringCommandsTest, StartStreamsOnTheGdiRouteAndStopLeavesNothing) {
  START_HARNESS(h, kHighRiskAnswers);
  json::Value config = {{"width", 1280},      {"height", 720},      {"framerate", 30},
                        {"bitrate", "2000k"}, {"fit_mode", "fill"}, {"source_id", "monitor-0"}};
  h->send(1, "start_mirroring", {{"rtspUrl", kUrl}, {"config", config}});
  ASSERT_TRUE(h->await_event("rtsp-sender-state", "state", "preparing"));
  // A second start while the first runs is answered at once and leaves it alone.
  h->send(2, "start_mirroring", {{"rtspUrl", std::string(kUrl) + "-again"}, {"config", config}});
  auto second = h->answer(2);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->ok);
  EXPECT_TRUE(second->value.is_null());
  auto first = h->answer(1, 90s);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->ok) << first->value.dump();
  EXPECT_TRUE(first->value.is_null());
  ASSERT_TRUE(h->await_event("rtsp-runtime-stats", "phase", "streaming"));
  ASSERT_TRUE(h->await_log_line("[RTSP Guard]"));

  auto events = h->take_events();
  const auto logs = ffmpeg_log_lines(events);
  EXPECT_TRUE(contains_line(
      logs, std::string("[RTSP Guard] 后端已忽略重复 start_mirroring 请求: ") + kUrl + "-again"));
  EXPECT_FALSE(contains_line(logs, "自动回退到 ffmpeg RTSP sender"));
  const std::vector<std::string> expected = {
      "state:preparing", "stage:sender/running", "stats:starting", "stage:capture/running",
      "state:streaming", "stage:sender/passed",  "stats:streaming"};
  EXPECT_EQ(report_order(events), expected);
  for (const auto& e : events) {
    if (e.name.starts_with("rtsp-")) {
      EXPECT_EQ(e.payload["session_id"], 1) << e.name;
      EXPECT_EQ(e.payload["backend"], kGstBackend) << e.name;
    }
  }

  // The stream is there for a player: the media server child runs and the publisher publishes.
  EXPECT_EQ(h->child_programs(), std::vector<std::string>{"(MediaServer)"});
  base::ProcessSpec ffprobe;
  ffprobe.argv = {"ffprobe",
                  "-v",
                  "error",
                  "-rtsp_transport",
                  "tcp",
                  "-show_entries",
                  "stream=codec_name,width,height",
                  "-of",
                  "csv=p=0",
                  kUrl};
  ffprobe.stdout_mode = base::Stdio::capture;
  ffprobe.stderr_mode = base::Stdio::capture;
  auto probe = base::run(h->netns().inside(ffprobe), 30s);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->status.shell_code(), 0) << probe->err;
  EXPECT_EQ(probe->out, "h264,1280,720\n") << probe->err;

  h->send(3, "stop_mirroring", json::Value::object());
  auto stopped = h->answer(3);
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(stopped->ok) << stopped->value.dump();
  ASSERT_TRUE(h->await_event("rtsp-runtime-stats", "phase", "stopped"));
  events = h->take_events();
  EXPECT_EQ(report_order(events), (std::vector<std::string>{"state:stopped", "stats:stopped"}));
  for (const auto& e : events) {
    if (e.name == "rtsp-sender-state") {
      EXPECT_EQ(e.payload["detail"], "Windows GStreamer RTSP sender 已停止并清理会话资源");
      EXPECT_EQ(e.payload["backend"], kGstBackend);
    }
    if (e.name == "rtsp-runtime-stats") {
      // The newest statistics, kept but for phase, backend, session and error.
      EXPECT_EQ(e.payload["width"], 1280);
      EXPECT_EQ(e.payload["video_bitrate_kbps"], 2000.0);
    }
  }
  EXPECT_TRUE(h->child_programs().empty());

  const auto logs_dir = h->dir() / "tv.zuno.velmora.cast.pc" / "logs";
  int timestamped = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(logs_dir, ec)) {
    const std::string name = entry.path().filename().string();
    timestamped += name.starts_with("rtsp_debug_snapshot_2") && name.ends_with(".json");
  }
  EXPECT_EQ(timestamped, 1);
  std::ifstream latest(logs_dir / "rtsp_debug_snapshot_latest.json");
  ASSERT_TRUE(latest);
  auto snapshot = json::Value::parse(latest, nullptr, false);
  // The stop forgot the backend before the export.
  EXPECT_TRUE(snapshot["last_sender_backend"].is_null());
  EXPECT_EQ(snapshot["active_session_id"], 1);

  // With the backend forgotten, the next stop uses the generic wording.
  h->send(4, "stop_mirroring", json::Value::object());
  ASSERT_TRUE(h->answer(4));
  ASSERT_TRUE(h->await_event("rtsp-runtime-stats", "phase", "stopped"));
  for (const auto& e : h->take_events()) {
    if (e.name == "rtsp-sender-state") {
      EXPECT_EQ(e.payload["backend"], "windows_ffmpeg_rtsp");
      EXPECT_EQ(e.payload["detail"], "Windows RTSP sender 已停止并清理会话资源");
    }
  }
}

TEST(RtspMirroringCommandsTest, StopWithoutAnySenderReportsTheGenericWordingAndFreshStatistics) {
  START_HARNESS(h, kPlainAnswers);
  h->send(1, "stop_mirroring", json::Value::object());
  auto stopped = h->answer(1);
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(stopped->ok) << stopped->value.dump();
  EXPECT_TRUE(stopped->value.is_null());
  ASSERT_TRUE(h->await_event("rtsp-runtime-stats", "phase", "stopped"));
  const auto events = h->take_events();
  EXPECT_EQ(report_order(events), (std::vector<std::string>{"state:stopped", "stats:stopped"}));
  for (const auto& e : events) {
    if (e.name == "rtsp-sender-state") {
      EXPECT_EQ(e.payload, (json::Value{{"session_id", 0},
                                        {"state", "stopped"},
                                        {"backend", "windows_ffmpeg_rtsp"},
                                        {"detail", "Windows RTSP sender 已停止并清理会话资源"},
                                        {"last_error", nullptr},
                                        {"recoverable", false}}));
    }
    if (e.name == "rtsp-runtime-stats") {
      // A new record: no measurements, no sound.
      EXPECT_EQ(e.payload["session_id"], 0);
      EXPECT_EQ(e.payload["backend"], "windows_ffmpeg_rtsp");
      EXPECT_EQ(e.payload["audio_enabled"], false);
      for (const char* key : {"width", "height", "video_fps", "video_bitrate_kbps", "last_error"}) {
        EXPECT_TRUE(e.payload.value(key, json::Value()).is_null()) << key;
      }
    }
  }
  // Nothing was started by the stop (a GStreamer registry scan of the fresh data folder may
  // still be running beside it).
  for (const auto& child : h->child_programs()) {
    EXPECT_NE(child, "(MediaServer)");
    EXPECT_NE(child, "(ffmpeg)");
  }
  // The macOS capture self-test answers its fixed text whatever it is asked.
  int id = 2;
  for (const json::Value& request :
       {json::Value(nullptr), json::Value(7), json::Value{{"source_id", "monitor-0"}}}) {
    h->send(id, "run_native_capture_smoke_test", {{"request", request}});
    auto refused = h->answer(id++);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->value, "当前原生采集试运行入口仅实现了 macOS ScreenCaptureKit 版本")
        << request.dump();
  }
}

TEST(RtspMirroringCommandsTest, FailedGstreamerStartFallsBackToFfmpegOnce) {
  // With d3d11download gone from the registry the check fails on the plain route.
  START_HARNESS(h, kPlainAnswers, {}, {"--test-hooks"});
  h->send(9, "test_native_call", {{"fn", "remove_element_factory"}, {"args", {"d3d11download"}}});
  auto removed = h->answer(9);
  ASSERT_TRUE(removed && removed->ok) << (removed ? removed->value.dump() : "no answer");
  h->send(1, "start_mirroring", {{"rtspUrl", kUrl}, {"config", json::Value::object()}});
  auto answer = h->answer(1, 90s);
  ASSERT_TRUE(answer);
  // The ffmpeg sender takes over and streams.
  EXPECT_TRUE(answer->ok) << answer->value.dump();
  EXPECT_TRUE(h->await_log_line("自动回退到 ffmpeg RTSP sender", 10s));
  const auto logs = ffmpeg_log_lines(h->take_events());
  EXPECT_TRUE(contains_line(logs,
                            "[RTSP] Windows GStreamer RTSP sender 启动失败，自动回退到 ffmpeg "
                            "RTSP sender: Windows GStreamer RTSP 缺少必要插件: "
                            "d3d11download"));
  // The guard was given back: a new start runs again rather than being ignored.
  h->send(2, "start_mirroring", {{"rtspUrl", kUrl}, {"config", json::Value::object()}});
  auto again = h->answer(2, 90s);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->ok) << again->value.dump();
  EXPECT_TRUE(h->await_event("rtsp-sender-state", "state", "streaming"));
}

TEST(RtspMirroringCommandsTest, ForcedFfmpegNeverTriesGstreamer) {
  START_HARNESS(h, kHighRiskAnswers, {{"QZ_WINDOWS_FFMPEG_RTSP", " Yes "}});
  h->send(1, "start_mirroring", {{"rtspUrl", kUrl}, {"config", json::Value::object()}});
  auto answer = h->answer(1, 90s);
  ASSERT_TRUE(answer);
  // The ffmpeg sender streams to the server it started, and only it reports.
  EXPECT_TRUE(answer->ok) << answer->value.dump();
  // Events leave in emission order: once the stop's are in, all of the start's are too.
  h->send(2, "stop_mirroring", json::Value::object());
  ASSERT_TRUE(h->answer(2));
  ASSERT_TRUE(h->await_event("rtsp-runtime-stats", "phase", "stopped"));
  const auto events = h->take_events();
  EXPECT_EQ(report_order(events),
            (std::vector<std::string>{"state:preparing", "stage:sender/running", "stats:starting",
                                      "state:handshaking", "state:streaming", "stage:sender/passed",
                                      "stats:streaming", "state:stopped", "stats:stopped"}));
  for (const auto& e : events) {
    if (e.name == "rtsp-sender-state") {
      EXPECT_EQ(e.payload["backend"], "windows_ffmpeg_rtsp");
    }
  }
  EXPECT_FALSE(contains_line(ffmpeg_log_lines(events), "自动回退"));
}

TEST(RtspMirroringCommandsTest, ForcedFfmpegWithSoundPublishesWhatIsPlayedAndStopEndsItAll) {
  // A sound server of the test's own playing a sine; the harness and its children use it.
  auto pulse = velmora::testing::PrivatePulse::start();
  ASSERT_TRUE(pulse) << pulse.error();
  (*pulse)->use_in_this_process();
  base::ProcessSpec player;
  player.argv = {"gst-launch-1.0", "-q", "audiotestsrc", "wave=sine", "freq=440", "volume=0.5",
                 "is-live=true",   "!",  "pulsesink"};
  auto playing = base::Process::spawn(player);
  ASSERT_TRUE(playing) << playing.error();
  START_HARNESS(h, kHighRiskAnswers, {{"QZ_WINDOWS_FFMPEG_RTSP", "1"}});
  const json::Value config = {{"width", 640}, {"height", 360}, {"audio_enabled", true}};
  h->send(1, "start_mirroring", {{"rtspUrl", kUrl}, {"config", config}});
  auto answer = h->answer(1, 90s);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->value.dump();
  auto children = h->child_programs();
  std::sort(children.begin(), children.end());
  EXPECT_EQ(children, (std::vector<std::string>{"(MediaServer)", "(ffmpeg)"}));

  base::ProcessSpec ffprobe;
  ffprobe.argv = {
      "ffprobe", "-v",      "error", "-rtsp_transport", "tcp", "-show_entries", "stream=codec_name",
      "-of",     "csv=p=0", kUrl};
  ffprobe.stdout_mode = base::Stdio::capture;
  ffprobe.stderr_mode = base::Stdio::capture;
  auto probe = base::run(h->netns().inside(ffprobe), 30s);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_NE(probe->out.find("h264"), std::string::npos) << probe->out << probe->err;
  EXPECT_NE(probe->out.find("aac"), std::string::npos) << probe->out << probe->err;
  // Two decoded seconds of the sound are far from silence.
  base::ProcessSpec listen;
  listen.argv = {"ffmpeg", "-nostdin", "-rtsp_transport", "tcp", "-i",   kUrl, "-t", "2",
                 "-vn",    "-af",      "volumedetect",    "-f",  "null", "-"};
  listen.stdout_mode = base::Stdio::capture;
  listen.stderr_mode = base::Stdio::capture;
  auto heard = base::run(h->netns().inside(listen), 30s);
  ASSERT_TRUE(heard) << heard.error();
  const auto at = heard->err.find("max_volume: ");
  ASSERT_NE(at, std::string::npos) << heard->err;
  EXPECT_GT(std::stod(heard->err.substr(at + 12)), -30.0) << heard->err.substr(at, 40);

  h->send(2, "stop_mirroring", json::Value::object());
  auto stopped = h->answer(2);
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(stopped->ok) << stopped->value.dump();
  EXPECT_TRUE(h->child_programs().empty());
  playing->stop(2s);
}

// One RTSP request on a fresh connection from inside the harness's namespace; the status line,
// or an empty text when no whole answer (head and body) came.
std::string rtsp_exchange(const Netns& netns, const std::string& request) {
  std::string status;
  auto entered = netns.run_inside([&] {
    velmora::testing::RawConnection connection("127.0.0.1", 8554);
    if (connection.fd() < 0) {
      return;
    }
    connection.send_all(request);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto head_end = text.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t body = 0;
        if (const auto at = text.find("Content-Length: "); at != std::string::npos) {
          body = std::stoul(text.substr(at + 16));
        }
        if (text.size() >= head_end + 4 + body) {
          status = text.substr(0, text.find("\r\n"));
          return;
        }
      }
      pollfd p{connection.fd(), POLLIN, 0};
      if (::poll(&p, 1, 1000) < 0) {
        return;
      }
      char chunk[4096];
      if ((p.revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t n = ::recv(connection.fd(), chunk, sizeof chunk, 0);
        if (n <= 0) {
          return;
        }
        text.append(chunk, static_cast<std::size_t>(n));
      }
    }
  });
  EXPECT_TRUE(entered) << entered.error();
  return status;
}

// A mirroring session starts the media server child and its stop ends it: after a first session,
// further ones leave the back end with no more descriptors or threads than it had, and no child.
// Each session takes seconds (capture, encoder, the child's listener), so the count is kept low;
// what a session leaked would show that many times over.
TEST(RtspMirroringCommandsTest, RepeatedSessionsLeaveNoDescriptorsThreadsOrChildBehind) {
  START_HARNESS(h, kPlainAnswers);
  const json::Value config = {{"width", 640}, {"height", 360}, {"framerate", 15}};
  int id = 0;
  const auto session = [&] {
    h->send(++id, "start_mirroring", {{"rtspUrl", kUrl}, {"config", config}});
    auto started = h->answer(id, 90s);
    ASSERT_TRUE(started);
    ASSERT_TRUE(started->ok) << started->value.dump();
    ASSERT_TRUE(h->await_event("rtsp-runtime-stats", "phase", "streaming"));
    EXPECT_EQ(
        rtsp_exchange(h->netns(), std::string("OPTIONS ") + kUrl + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"),
        "RTSP/1.0 200 OK");
    EXPECT_EQ(
        rtsp_exchange(h->netns(), std::string("DESCRIBE ") + kUrl +
                                      " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n"),
        "RTSP/1.0 200 OK");
    h->send(++id, "stop_mirroring", json::Value::object());
    auto stopped = h->answer(id);
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(stopped->ok) << stopped->value.dump();
    ASSERT_TRUE(h->await_event("rtsp-runtime-stats", "phase", "stopped"));
    // The stop answers before the media server's log forwarder has read its output to the end;
    // its exit line comes once it has closed both pipes, so a count read next holds neither.
    ASSERT_TRUE(h->await_log_line("[RTSP ZLMediaKit EXIT]"));
    h->take_events();
    EXPECT_TRUE(h->child_programs().empty());
  };

  // The first session loads what stays (plug-ins, the display and sound-server connections).
  // Both counts are read once a stop has answered and its media server is gone. GLib's pool keeps a
  // stopped pipeline's streaming threads idle for a while and hands them to the next one, so the
  // later thread count may be lower than the first but never higher; descriptors come back to the
  // same count.
  session();
  const pid_t pid = h->pid();
  const velmora::testing::Footprint before = velmora::testing::footprint(pid);
  constexpr int kSessions = 10;
  for (int i = 0; i < kSessions && !::testing::Test::HasFatalFailure(); ++i) {
    session();
  }
  velmora::testing::Footprint after = velmora::testing::footprint(pid);
  // Round trips give the stop's last tasks their turns.
  for (int i = 0;
       i < 2000 && (after.descriptors != before.descriptors || after.threads > before.threads);
       ++i) {
    h->send(++id, "check_media_server_status", json::Value::object());
    ASSERT_TRUE(h->answer(id));
    after = velmora::testing::footprint(pid);
  }
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_LE(after.threads, before.threads);
  std::cout << "RTSP relay, " << kSessions << " mirroring sessions: descriptors "
            << before.descriptors << " -> " << after.descriptors << ", threads " << before.threads
            << " -> " << after.threads << ", resident " << before.rss_kib << " -> " << after.rss_kib
            << " KiB\n";
}

TEST(RtspSmokeTestCommandTest, ArgumentErrorClampedRunAndResult) {
  START_HARNESS(h, kHighRiskAnswers);
  h->send(1, "run_rtsp_smoke_test", {{"request", {{"run_duration_ms", 0}}}});
  auto refused = h->answer(1);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->value,
            "invalid args `request` for command `run_rtsp_smoke_test`: missing field `config`");

  const std::string url = "rtsp://127.0.0.1:8554/live/smoke-road";
  h->send(2, "run_rtsp_smoke_test",
          {{"request",
            {{"rtsp_url", url},
             {"run_duration_ms", 0},
             {"config", {{"width", 640}, {"height", 360}, {"fit_mode", "fill"}}}}}});
  auto result = h->answer(2, 120s);
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->ok) << result->value.dump();
  const json::Value& r = result->value;
  EXPECT_EQ(r["rtsp_url"], url);
  EXPECT_EQ(r["session_id"], 1);
  std::vector<std::string> states;
  for (const auto& s : r["states"]) {
    states.push_back(s["state"].get<std::string>());
  }
  EXPECT_EQ(states, (std::vector<std::string>{"preparing", "streaming", "stopped"}));
  std::vector<std::string> phases;
  for (const auto& s : r["stats"]) {
    phases.push_back(s["phase"].get<std::string>());
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"starting", "streaming", "stopped"}));
  EXPECT_FALSE(r["startup_stages"].empty());
  EXPECT_TRUE(contains_line(r["logs"].get<std::vector<std::string>>(),
                            "[Windows GStreamer RTSP] waiting for MediaServer listener"));

  // A run duration of 0 still streams for 800 ms before the stop. Measured where the events
  // arrive, which a loaded machine may delay unevenly, so half of it is asked; without the
  // clamp the gap is near 0.
  ASSERT_TRUE(h->await_event("rtsp-runtime-stats", "phase", "stopped"));
  std::optional<std::chrono::steady_clock::time_point> streaming, stopped;
  for (const auto& e : h->take_events()) {
    if (e.name == "rtsp-sender-state" && e.payload["state"] == "streaming") {
      streaming = e.at;
    }
    if (e.name == "rtsp-sender-state" && e.payload["state"] == "stopped") {
      stopped = e.at;
    }
  }
  ASSERT_TRUE(streaming && stopped);
  EXPECT_GE(*stopped - *streaming, 400ms);
  EXPECT_TRUE(h->child_programs().empty());
}

}  // namespace
}  // namespace velmora::rtsp
