// Glass to glass on the RTSP road: the painted clock code captured by the in-process sender
// (`start_mirroring` through the harness, in namespace "pc") and published to the media server
// stand-in, played from it by the reader in "tv" as a television plays it (rtspsrc); beside it,
// interleaved, a bare gst-rtsp-server of ours serving the same capture with the road's own
// encoder text and caps to the same reader, played the same way. At each frame rate asked for,
// several rounds; see bench/glass/README.md. Needs the test display (DISPLAY, 1920x1080) and
// root for the namespaces: run it through vtest.
//   velmora_rtsp_glass_bench [--rounds=N] [--seconds=S] [--warm-up=S] [--fps=30,60]
//                            [--bitrate=KBPS] [--latency-ms=N] [--fit-mode=contain]
//                            [--work-dir=DIR] [--cycles=N]
// With --cycles=N it starts and stops the road N times instead, at the first rate, and prints
// the harness's descriptors, threads and resident memory along the way.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "glass/child_lines.h"
#include "glass/harness_client.h"
#include "glass/road_bench.h"
#include "glass/runner.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora;
using glass::StartedRun;
using glass::StreamSettings;

constexpr const char* kPcAddress = "10.81.9.1";
constexpr const char* kTvAddress = "10.81.9.2";
// The media server stand-in's fixed RTSP port, and another for the bare server.
constexpr int kRoadPort = 8554;
constexpr int kBarePort = 8556;
// An Intel adapter beside a virtual display driver: the sender takes the GDI capture route, the
// one the X screen backs.
constexpr const char* kHostAnswers =
    R"({"gpu_info":"[{\"AdapterCompatibility\":\"Intel Corporation\",\"Name\":\"Intel UHD\"},)"
    R"({\"Name\":\"IddSampleDriver Device\"}]","os_info":null})";

struct Options {
  glass::BenchOptions bench;
  std::string fit_mode = "contain";
};

Options parse(int argc, char** argv) {
  Options o;
  o.bench.runner.work_dir = std::filesystem::temp_directory_path() / "velmora-rtsp-glass";
  glass::parse_bench_args(argc, argv, o.bench, [&](const std::string& arg) {
    if (!arg.starts_with("--fit-mode=")) {
      return false;
    }
    o.fit_mode = arg.substr(std::string("--fit-mode=").size());
    return true;
  });
  return o;
}

std::string url_at(int port, const std::string& path) {
  return "rtsp://" + std::string(kPcAddress) + ":" + std::to_string(port) + path;
}

// What both sides share: the reader inside "tv" playing the stream, as a television plays it.
class PlayedRoad : public glass::Road {
public:
  PlayedRoad(const testing::Netns& tv, const Options& options) : tv_(tv), options_(options) {}

  const Options& options() const { return options_; }

protected:
  // `run` with the reader playing `url` as its receiver, once it has asked for the stream.
  std::expected<StartedRun, std::string>
  play(const std::string& url, const std::filesystem::path& log, StartedRun run) {
    base::ProcessSpec launch;
    launch.argv = {VELMORA_GLASS_READER, "--log=" + log.string(), "--rtsp=" + url,
                   "--latency-ms=" + std::to_string(options_.bench.latency_ms)};
    for (auto& flag : glass::layout_flags({})) {
      launch.argv.push_back(flag);
    }
    launch.stdout_mode = base::Stdio::capture;
    auto reader = tv_.spawn(launch);
    if (!reader) {
      return std::unexpected(reader.error());
    }
    reader_ = std::move(*reader);
    glass::ChildLines lines(*reader_);
    if (!lines.await("READY", 20s)) {
      return std::unexpected(std::string("the reader did not get ready"));
    }
    run.receivers = {reader_->pid()};
    return run;
  }

  void stop_player() { glass::stop_child(reader_); }

private:
  const testing::Netns& tv_;
  const Options& options_;
  std::optional<base::Process> reader_;
};

// The running child of `parent` named `comm`; 0 when there is none.
pid_t child_named(pid_t parent, const std::string& comm) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    pid_t ppid = 0;
    if (stat >> pid >> name >> state >> ppid && ppid == parent && state != "Z" &&
        name == "(" + comm + ")") {
      return std::stoi(pid);
    }
  }
  return 0;
}

class RtspRoad final : public PlayedRoad {
public:
  RtspRoad(const testing::Netns& tv, glass::HarnessClient& harness, const Options& options)
      : PlayedRoad(tv, options), harness_(harness) {}

  std::string name() const override { return "rtsp"; }

  // The launch text of the last session that ran and its video encoder's element.
  const std::string& pipeline_text() const { return pipeline_text_; }

  const std::string& encoder() const { return encoder_; }

  std::expected<StartedRun, std::string> start(const StreamSettings& s,
                                               const std::filesystem::path& frame_log) override {
    const json::Value config{{"width", s.width},
                             {"height", s.height},
                             {"framerate", s.fps},
                             {"bitrate", std::to_string(s.bitrate_kbps) + "k"},
                             {"fit_mode", options().fit_mode},
                             {"audio_enabled", false},
                             {"source_id", "monitor-0"}};
    const std::string url = url_at(kRoadPort, "/live/glass");
    harness_.drop_events();
    StartedRun run;
    run.requested_us = glass::monotonic_us();
    auto answer = harness_.call("start_mirroring", {{"rtspUrl", url}, {"config", config}}, 90s);
    run.answered_us = glass::monotonic_us();
    if (answer["ok"] != true) {
      return std::unexpected("start_mirroring: " + json::write_compact(answer));
    }
    if (auto failure = await_streaming(); !failure.empty()) {
      return std::unexpected(failure);
    }
    const pid_t media_server = child_named(harness_.pid(), "MediaServer");
    if (media_server == 0) {
      return std::unexpected(std::string("no media server runs beside the sender"));
    }
    run.senders = {harness_.pid(), media_server};
    return play(url, frame_log, std::move(run));
  }

  void stop() override {
    stop_player();
    (void)harness_.call("stop_mirroring", json::Value::object(), 40s);
  }

private:
  // Reads the session's events until it says it streams, keeping the launch text it logged last
  // (a failed attempt's comes before the next one's); an empty text once it streams.
  std::string await_streaming() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = harness_.next_event(200ms);
      if (!event) {
        continue;
      }
      const auto& payload = (*event)["payload"];
      if ((*event)["event"] == "ffmpeg-log" && payload.is_string()) {
        remember_pipeline(payload.get<std::string>());
      } else if ((*event)["event"] == "rtsp-runtime-stats" && payload.is_object() &&
                 payload.value("phase", "") == "streaming") {
        return pipeline_text_.empty() ? "the session logged no launch text" : "";
      }
    }
    return "the session did not report streaming within 30 s";
  }

  // "pipeline[<plan>][<encoder>]=<launch text>"
  void remember_pipeline(const std::string& line) {
    const auto head = line.find("pipeline[");
    const auto encoder_at = line.find("][", head);
    const auto text_at = line.find("]=", encoder_at);
    if (head == std::string::npos || encoder_at == std::string::npos ||
        text_at == std::string::npos) {
      return;
    }
    encoder_ = line.substr(encoder_at + 2, text_at - encoder_at - 2);
    pipeline_text_ = line.substr(text_at + 2);
  }

  glass::HarnessClient& harness_;
  std::string pipeline_text_;
  std::string encoder_;
};

// The same capture, the road's encoder with its caps and parser, served by gst-rtsp-server.
class BareRtspServer final : public PlayedRoad {
public:
  BareRtspServer(const testing::Netns& pc,
                 const testing::Netns& tv,
                 const Options& options,
                 const RtspRoad& road)
      : PlayedRoad(tv, options), pc_(pc), road_(road) {}

  std::string name() const override { return "bare-rtsp-server"; }

  std::expected<StartedRun, std::string> start(const StreamSettings& s,
                                               const std::filesystem::path& frame_log) override {
    // From the encoder up to the queue before the road's sink.
    const std::string& text = road_.pipeline_text();
    const auto from = text.find(" ! " + road_.encoder() + " ");
    const auto to = from == std::string::npos ? from : text.find(" ! queue", from + 3);
    if (road_.encoder().empty() || to == std::string::npos) {
      return std::unexpected(std::string("no session has run yet to take its texts from"));
    }
    const std::string media = glass::bare_capture_text(s) + text.substr(from, to - from) +
                              " ! rtph264pay name=pay0 pt=96";
    base::ProcessSpec launch;
    launch.argv = {VELMORA_BARE_RTSP_SERVER, "--port=" + std::to_string(kBarePort), "--path=/glass",
                   "--launch=" + media};
    launch.stdout_mode = base::Stdio::capture;
    StartedRun run;
    run.requested_us = glass::monotonic_us();
    auto server = pc_.spawn(launch);
    if (!server) {
      return std::unexpected(server.error());
    }
    server_ = std::move(*server);
    glass::ChildLines lines(*server_);
    if (!lines.await("READY", 20s)) {
      return std::unexpected(std::string("the bare server did not listen"));
    }
    run.answered_us = glass::monotonic_us();
    run.senders = {server_->pid()};
    return play(url_at(kBarePort, "/glass"), frame_log, std::move(run));
  }

  void stop() override {
    stop_player();
    glass::stop_child(server_);
  }

private:
  const testing::Netns& pc_;
  const RtspRoad& road_;
  std::optional<base::Process> server_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  auto net = glass::road_namespaces(options.bench, "gr", std::string(kPcAddress) + "/24",
                                    std::string(kTvAddress) + "/24");
  if (!net) {
    std::cerr << net.error() << "\n";
    return 2;
  }
  const auto host_answers = options.bench.runner.work_dir / "host.json";
  std::ofstream(host_answers) << kHostAnswers;
  auto harness =
      glass::HarnessClient::start_in(net->pc, {"--resource-dir", VELMORA_MEDIA_SERVER_DIR,
                                               "--host-answers", host_answers.string()});
  if (!harness) {
    std::cerr << harness.error() << "\n";
    return 2;
  }
  RtspRoad ours(net->tv, **harness, options);
  BareRtspServer bare(net->pc, net->tv, options, ours);
  return glass::run_rates(
      ours, bare, options.bench, VELMORA_GLASS_PAINTER, (*harness)->pid(),
      [&](int fps) {
        return "== RTSP at 1920x1080 " + std::to_string(fps) + " fps, " +
               std::to_string(options.bench.bitrate_kbps) + " kbps, fit " + options.fit_mode +
               ", jitter buffer " + std::to_string(options.bench.latency_ms) + " ms";
      },
      [&] { std::cout << "road text: " << ours.pipeline_text() << "\n"; });
}
