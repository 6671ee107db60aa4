// The RTSP mirroring commands and the smoke test through the harness, with the harness (and so
// the media server on its fixed ports) in a network namespace of the test's own. Needs a display
// and a sound server (scripts/test-env.sh); the host's graphics answers come from a file.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "fakes/build_dir.h"
#include "fakes/private_pulse.h"
#include "records/json/value.h"
#include "support/netns.h"
#include "tests/harness/harness_process.h"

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

struct Answer {
  bool ok = false;
  json::Value value;  // result or error text
};

class MirroringHarness {
public:
  // Fails the calling test (fatal) when the namespace or the harness cannot be made.
  static std::unique_ptr<MirroringHarness>
  start(const char* host_answers, std::vector<std::pair<std::string, std::string>> env = {}) {
    auto made = std::unique_ptr<MirroringHarness>(new MirroringHarness());
    auto ns = Netns::create(velmora::testing::unique_netns_name("vrtsp"));
    if (!ns) {
      made->skip_reason_ = ns.error().not_permitted ? ns.error().text : "";
      made->error_ = ns.error().text;
      return made;
    }
    made->ns_ = std::make_unique<Netns>(std::move(*ns));
    if (auto up = velmora::testing::run_ip({"-n", made->ns_->name(), "link", "set", "lo", "up"});
        !up) {
      made->error_ = up.error().text;
      return made;
    }
    std::string templ = (std::filesystem::temp_directory_path() / "velmora-rtsp-XXXXXX").string();
    made->dir_ = ::mkdtemp(templ.data());
    std::ofstream(made->dir_ / "host.json") << host_answers;
    const std::vector<std::string> args{
        "--stdio",
        "--data-dir",
        made->dir_.string(),
        "--resource-dir",
        (velmora::testing::build_dir() / "src/bin/mediaserver").string(),
        "--host-answers",
        (made->dir_ / "host.json").string()};
    std::vector<std::string> launcher;
    if (!env.empty()) {
      launcher.push_back("env");
      for (const auto& [name, value] : env) {
        launcher.push_back(name + "=" + value);
      }
    }
    auto inside = made->ns_->run_inside([&] {
      made->harness_ = std::make_unique<harness::testing::HarnessProcess>(
          args, (made->dir_ / "stderr.txt").string(), launcher);
    });
    if (!inside || !made->harness_->started()) {
      made->error_ = inside ? "harness did not start" : inside.error();
    }
    return made;
  }

  ~MirroringHarness() {
    harness_.reset();
    std::error_code ec;
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_, ec);
    }
  }

  const std::string& error() const { return error_; }

  const std::string& skip_reason() const { return skip_reason_; }

  const std::filesystem::path& dir() const { return dir_; }

  const Netns& netns() const { return *ns_; }

  void send(int id, const std::string& cmd, const json::Value& args) {
    harness_->write_line(json::Value{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  }

  // Reads until the answer of `id`, keeping the events seen on the way.
  std::optional<Answer> answer(int id, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto it = pending_.find(id); it != pending_.end()) {
        Answer a = it->second;
        pending_.erase(it);
        return a;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) {
        return std::nullopt;
      }
      if (!read_one(left)) {
        return std::nullopt;
      }
    }
  }

  struct Event {
    std::string name;
    json::Value payload;
    std::chrono::steady_clock::time_point at;
  };

  std::vector<Event> take_events() { return std::exchange(events_, {}); }

  // Reads until an event named `name` whose payload has `key` equal to `value` has been seen
  // (events reach the harness's output on their own path, so they may follow the answer).
  bool await_event(const std::string& name,
                   const std::string& key,
                   const std::string& value,
                   std::chrono::milliseconds limit = 60s) {
    return await_event_where(
        name, [&](const json::Value& p) { return p.is_object() && p.value(key, "") == value; },
        limit);
  }

  // The same for an "ffmpeg-log" line that contains `text`.
  bool await_log_line(const std::string& text, std::chrono::milliseconds limit = 60s) {
    return await_event_where(
        "ffmpeg-log",
        [&](const json::Value& p) {
          return p.is_string() && p.get<std::string>().find(text) != std::string::npos;
        },
        limit);
  }

  template <class Pred>
  bool await_event_where(const std::string& name, Pred matches, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::size_t seen = 0;;) {
      for (; seen < events_.size(); ++seen) {
        if (events_[seen].name == name && matches(events_[seen].payload)) {
          return true;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !read_one(left)) {
        return false;
      }
    }
  }

  // The children of the harness still running, by their program name.
  std::vector<std::string> child_programs() const {
    std::vector<std::string> names;
    const pid_t parent = harness_->pid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, comm, state;
      pid_t ppid = 0;
      if (stat >> pid >> comm >> state >> ppid && ppid == parent && state != "Z") {
        names.push_back(comm);
      }
    }
    return names;
  }

private:
  MirroringHarness() = default;

  // One output line into the events or the answers; false at the deadline or the end.
  bool read_one(std::chrono::milliseconds limit) {
    auto line = harness_->read_line(limit);
    if (!line) {
      return false;
    }
    auto message = json::Value::parse(*line, nullptr, false);
    if (message.contains("event")) {
      events_.push_back({message["event"].get<std::string>(), message["payload"],
                         std::chrono::steady_clock::now()});
    } else if (message.contains("id")) {
      const bool ok = message.value("ok", false);
      pending_[message["id"].get<int>()] = {ok, ok ? message["result"] : message["error"]};
    }
    return true;
  }

  std::unique_ptr<Netns> ns_;
  std::filesystem::path dir_;
  std::unique_ptr<harness::testing::HarnessProcess> harness_;
  std::map<int, Answer> pending_;
  std::vector<Event> events_;
  std::string error_;
  std::string skip_reason_;
};

#define START_HARNESS(var, ...)                                                                    \
  auto var = MirroringHarness::start(__VA_ARGS__);                                                 \
  if (!var->skip_reason().empty()) {                                                               \
    GTEST_SKIP() << "network namespaces cannot be made here: " << var->skip_reason();              \
  }                                                                                                \
  ASSERT_TRUE(var->error().empty()) << var->error()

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

TEST(RtspMirroringCommandsTest, FailedGstreamerStartFallsBackToFfmpegOnce) {
  // The check finds no d3d11 capture elements on the plain route.
  START_HARNESS(h, kPlainAnswers);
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
                            "d3d11screencapturesrc, d3d11download"));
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
  // arrive, so a little is allowed for their way out; without the clamp the gap is near 0.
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
  EXPECT_GE(*stopped - *streaming, 700ms);
  EXPECT_TRUE(h->child_programs().empty());
}

}  // namespace
}  // namespace velmora::rtsp
