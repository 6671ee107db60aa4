// Glass to glass on the direct road: the painted clock code captured by `start_direct_streaming`
// (through the harness, in namespace "pc") and sent to the fake television (in "tv"), whose
// video dump goes through a FIFO to the reader that decodes it; beside it, interleaved, a bare
// gst-launch-1.0 of the same capture, the road's own encoder text and caps, and TCP to the same
// reader. At each frame rate asked for, several rounds; see bench/glass/README.md. Needs the
// test display (DISPLAY, 1920x1080) and root for the namespaces: run it through vtest.
//   velmora_direct_glass_bench [--rounds=N] [--seconds=S] [--warm-up=S] [--fps=30,60]
//                              [--bitrate=KBPS] [--mode=TEXT] [--work-dir=DIR] [--cycles=N]
// With --cycles=N it starts and stops the road N times instead, at the first rate, and prints
// the harness's descriptors, threads and resident memory along the way.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/process.h"
#include "direct_stream/pipeline_description.h"
#include "glass/child_lines.h"
#include "glass/harness_client.h"
#include "glass/road_bench.h"
#include "glass/runner.h"
#include "integration/fake_tv/fake_tv_process.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora;
using glass::StartedRun;
using glass::StreamSettings;

constexpr const char* kPcAddress = "10.81.7.1";
constexpr const char* kTvAddress = "10.81.7.2";
constexpr int kVideoPort = 5001;
constexpr int kControlPort = 5003;

struct Options {
  glass::BenchOptions bench;
  std::string mode = "movie";
};

Options parse(int argc, char** argv) {
  Options o;
  o.bench.runner.work_dir = std::filesystem::temp_directory_path() / "velmora-direct-glass";
  glass::parse_bench_args(argc, argv, o.bench, [&](const std::string& arg) {
    if (!arg.starts_with("--mode=")) {
      return false;
    }
    o.mode = arg.substr(std::string("--mode=").size());
    return true;
  });
  return o;
}

// The reader inside the television's namespace, once it reads.
std::expected<base::Process, std::string> start_reader(const testing::Netns& tv,
                                                       std::vector<std::string> front,
                                                       const std::filesystem::path& log,
                                                       bool await_ready) {
  base::ProcessSpec launch;
  launch.argv = {VELMORA_GLASS_READER, "--log=" + log.string()};
  launch.argv.insert(launch.argv.end(), front.begin(), front.end());
  for (auto& flag : glass::layout_flags({})) {
    launch.argv.push_back(flag);
  }
  launch.stdout_mode = base::Stdio::capture;
  auto reader = tv.spawn(launch);
  if (!reader) {
    return std::unexpected(reader.error());
  }
  if (await_ready) {
    glass::ChildLines lines(*reader);
    if (!lines.await("READY", 20s)) {
      return std::unexpected(std::string("the reader did not get ready"));
    }
  }
  return reader;
}

class DirectRoad final : public glass::Road {
public:
  DirectRoad(const testing::Netns& tv, glass::HarnessClient& harness, const Options& options)
      : tv_(tv), harness_(harness), options_(options) {}

  std::string name() const override { return "direct"; }

  std::expected<StartedRun, std::string> start(const StreamSettings& s,
                                               const std::filesystem::path& frame_log) override {
    fifo_ = frame_log.string() + ".h264";
    std::filesystem::remove(fifo_);
    if (::mkfifo(fifo_.c_str(), 0600) != 0) {
      return std::unexpected("mkfifo " + fifo_);
    }
    // The reader holds the FIFO open first, so the television's dump opens at once.
    auto reader = start_reader(tv_, {"--stream-file=" + fifo_}, frame_log, false);
    if (!reader) {
      return std::unexpected(reader.error());
    }
    reader_ = std::move(*reader);
    const std::string accept = json::write_compact(
        {{"status", "accept"},
         {"sessionId", "glass"},
         {"ports", {{"video", kVideoPort}, {"audio", kVideoPort + 1}, {"control", kControlPort}}}});
    json::Value script{{"http", {{"27181", {{"replies", {{{"status", 200}, {"body", accept}}}}}}}},
                       {"video", {{"port", kVideoPort}, {"dump", fifo_}}},
                       {"control", {{"port", kControlPort}}}};
    tv_dir_ = frame_log.string() + ".tv";
    std::filesystem::create_directories(tv_dir_);
    auto tv = testing::FakeTv::start(VELMORA_FAKE_TV, tv_, script, tv_dir_);
    if (!tv) {
      return std::unexpected(tv.error());
    }
    fake_tv_.emplace(std::move(*tv));
    json::Value args{{"config",
                      {{"host", kTvAddress},
                       {"device_name", "Desktop PC"},
                       {"video_width", s.width},
                       {"video_height", s.height},
                       {"video_fps", s.fps},
                       {"bitrate_kbps", s.bitrate_kbps},
                       {"enable_audio", false},
                       {"audio_codec", "AAC"},
                       {"mode", options_.mode},
                       {"fit_mode", "contain"},
                       {"capture_mode", "auto"},
                       {"encoder", "x264enc"}}},
                     {"sourceId", "monitor-0"},
                     {"monitorIndex", 0}};
    StartedRun run;
    run.requested_us = glass::monotonic_us();
    auto answer = harness_.call("start_direct_streaming", args, 40s);
    run.answered_us = glass::monotonic_us();
    if (answer["ok"] != true || answer["result"]["success"] != true) {
      return std::unexpected("start_direct_streaming: " + json::write_compact(answer));
    }
    run.senders = {harness_.pid()};
    run.receivers = {reader_->pid()};
    return run;
  }

  void stop() override {
    (void)harness_.call("stop_direct_streaming", json::Value::object(), 40s);
    if (fake_tv_) {
      fake_tv_->stop();
      fake_tv_.reset();
    }
    glass::stop_child(reader_);
    std::error_code ec;
    std::filesystem::remove(fifo_, ec);
    std::filesystem::remove_all(tv_dir_, ec);
  }

private:
  const testing::Netns& tv_;
  glass::HarnessClient& harness_;
  const Options& options_;
  std::string fifo_;
  std::filesystem::path tv_dir_;
  std::optional<testing::FakeTv> fake_tv_;
  std::optional<base::Process> reader_;
};

// The same capture, the road's own encoder text and caps, and plain TCP.
class BareDirect final : public glass::Road {
public:
  BareDirect(const testing::Netns& pc, const testing::Netns& tv, const Options& options)
      : pc_(pc), tv_(tv), options_(options) {}

  std::string name() const override { return "bare-tcp"; }

  std::expected<StartedRun, std::string> start(const StreamSettings& s,
                                               const std::filesystem::path& frame_log) override {
    auto reader =
        start_reader(tv_, {"--tcp-listen=" + std::to_string(kVideoPort)}, frame_log, true);
    if (!reader) {
      return std::unexpected(reader.error());
    }
    reader_ = std::move(*reader);
    std::string encoder = direct_stream::encoder_segment(
        "x264enc", static_cast<std::uint32_t>(s.bitrate_kbps),
        direct_stream::content_mode_values(options_.mode, static_cast<std::uint32_t>(s.fps)));
    // The segment ends with the link to the road's appsink.
    encoder = encoder.substr(0, encoder.rfind(" !"));
    const std::string text = glass::bare_capture_text(s) + " ! " + encoder +
                             " ! tcpclientsink host=" + kTvAddress +
                             " port=" + std::to_string(kVideoPort) + " sync=false";
    base::ProcessSpec launch;
    launch.argv = glass::launch_argv(text);
    launch.stdout_mode = base::Stdio::null;
    StartedRun run;
    run.requested_us = glass::monotonic_us();
    auto sender = pc_.spawn(launch);
    if (!sender) {
      return std::unexpected(sender.error());
    }
    sender_ = std::move(*sender);
    run.senders = {sender_->pid()};
    run.receivers = {reader_->pid()};
    return run;
  }

  void stop() override {
    glass::stop_child(sender_);
    glass::stop_child(reader_);
  }

private:
  const testing::Netns& pc_;
  const testing::Netns& tv_;
  const Options& options_;
  std::optional<base::Process> sender_;
  std::optional<base::Process> reader_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  auto net = glass::road_namespaces(options.bench, "gd", std::string(kPcAddress) + "/24",
                                    std::string(kTvAddress) + "/24");
  if (!net) {
    std::cerr << net.error() << "\n";
    return 2;
  }
  auto harness = glass::HarnessClient::start_in(net->pc);
  if (!harness) {
    std::cerr << harness.error() << "\n";
    return 2;
  }
  DirectRoad ours(net->tv, **harness, options);
  BareDirect bare(net->pc, net->tv, options);
  return glass::run_rates(
      ours, bare, options.bench, VELMORA_GLASS_PAINTER, (*harness)->pid(), [&](int fps) {
        return "== direct at 1920x1080 " + std::to_string(fps) + " fps, " +
               std::to_string(options.bench.bitrate_kbps) + " kbps, mode " + options.mode;
      });
}
