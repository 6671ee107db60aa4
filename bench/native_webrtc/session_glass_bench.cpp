// Glass to glass on the native WebRTC road: the painted clock code captured by the session
// (the harness in namespace "pc") and sent to the receiving webrtcbin peer (in "tv"), which
// decodes it and writes its frame log; beside it, interleaved, a bare gst-launch-1.0 of the same
// capture, the session's own encoder text, caps and payloader into the peer's plain RTP front
// end over UDP, with the same jitter-buffer latency. At each frame rate asked for, several
// rounds; see bench/glass/README.md. Needs the test display (DISPLAY, 1920x1080) and root for
// the namespaces: run it through vtest.
//   velmora_session_glass_bench [--rounds=N] [--seconds=S] [--warm-up=S] [--fps=30,60]
//                               [--bitrate=KBPS] [--latency-ms=N] [--capture-backend=gdi]
//                               [--work-dir=DIR] [--cycles=N]
// With --cycles=N it starts and stops the session N times instead, at the first rate, and
// prints the harness's descriptors, threads and resident memory along the way.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>

#include "base/process.h"
#include "glass/child_lines.h"
#include "glass/harness_client.h"
#include "glass/road_bench.h"
#include "glass/runner.h"
#include "support/netns.h"
#include "tests/native_webrtc/session/session_relay.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora;
using glass::StartedRun;
using glass::StreamSettings;
using native_webrtc::testing::Receiver;

constexpr const char* kTvAddress = "10.213.51.2";
constexpr int kRtpPort = 5004;

struct Options {
  glass::BenchOptions bench;
  std::optional<std::string> capture_backend;
};

Options parse(int argc, char** argv) {
  Options o;
  o.bench.runner.work_dir = std::filesystem::temp_directory_path() / "velmora-session-glass";
  glass::parse_bench_args(argc, argv, o.bench, [&](const std::string& arg) {
    if (!arg.starts_with("--capture-backend=")) {
      return false;
    }
    o.capture_backend = arg.substr(std::string("--capture-backend=").size());
    return true;
  });
  return o;
}

// The piece of `text` from `from` up to the next " ! " after it, or to `until` when given.
std::string piece(const std::string& text, const std::string& from, const std::string& until) {
  const auto start = text.find(from);
  if (start == std::string::npos) {
    return {};
  }
  const auto end = text.find(until, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The receiving peer inside "tv", writing its frame log.
std::expected<Receiver, std::string> start_peer(const velmora::testing::Netns& tv,
                                                const Options& options,
                                                const std::filesystem::path& log,
                                                std::vector<std::string> extra) {
  std::vector<std::string> argv{VELMORA_PEER_RECEIVER, "--clock-log=" + log.string(),
                                "--latency-ms=" + std::to_string(options.bench.latency_ms)};
  for (auto& flag : glass::layout_flags({})) {
    argv.push_back(flag);
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  return native_webrtc::testing::start_peer_program(std::move(argv), &tv);
}

void quit_peer(std::optional<Receiver>& receiver) {
  if (!receiver) {
    return;
  }
  receiver->out->send("quit", json::Value::object());
  if (auto done = receiver->process.wait_for(15s); !done) {
    receiver->process.stop(base::kStopGrace);
  }
  receiver.reset();
}

class SessionRoad final : public glass::Road {
public:
  SessionRoad(const velmora::testing::Netns& tv,
              glass::HarnessClient& harness,
              const Options& options)
      : tv_(tv), harness_(harness), options_(options) {}

  std::string name() const override { return "native-webrtc"; }

  // The launch description of the last session that ran.
  const std::string& pipeline_text() const { return pipeline_text_; }

  std::expected<StartedRun, std::string> start(const StreamSettings& s,
                                               const std::filesystem::path& frame_log) override {
    auto receiver = start_peer(tv_, options_, frame_log, {});
    if (!receiver) {
      return std::unexpected(receiver.error());
    }
    receiver_.emplace(std::move(*receiver));
    json::Value config = native_webrtc::testing::sample_config();
    config["width"] = s.width;
    config["height"] = s.height;
    config["framerate"] = s.fps;
    config["bitrate_kbps"] = s.bitrate_kbps;
    config["capture_backend"] =
        options_.capture_backend ? json::Value(*options_.capture_backend) : json::Value(nullptr);
    harness_.drop_events();
    StartedRun run;
    run.requested_us = glass::monotonic_us();
    auto started = harness_.call("start_native_webrtc", {{"config", config}});
    run.answered_us = glass::monotonic_us();
    if (started["ok"] != true) {
      return std::unexpected("start_native_webrtc: " + json::write_compact(started));
    }
    if (auto failure = relay_until_decoded(); !failure.empty()) {
      return std::unexpected(failure);
    }
    remember_pipeline_text();
    run.senders = {harness_.pid()};
    run.receivers = {receiver_->process.pid()};
    return run;
  }

  void stop() override {
    (void)harness_.call("stop_native_webrtc");
    quit_peer(receiver_);
  }

private:
  // Offers and candidates one way, answers and candidates the other, until the peer has
  // decoded its first frames; an empty text once it has.
  std::string relay_until_decoded() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    Receiver& peer = *receiver_;
    while (std::chrono::steady_clock::now() < deadline) {
      while (auto event = harness_.next_event(0ms)) {
        const auto& payload = (*event)["payload"];
        if ((*event)["event"] == "native-webrtc-offer") {
          peer.out->send("offer", payload);
        } else if ((*event)["event"] == "native-webrtc-candidate") {
          peer.out->send("candidate", payload);
        }
      }
      pollfd fd{peer.channel.get(), POLLIN, 0};
      if (::poll(&fd, 1, 20) <= 0) {
        continue;
      }
      char buffer[8192];
      const ssize_t n = ::read(peer.channel.get(), buffer, sizeof buffer);
      if (n <= 0) {
        return "the peer ended early";
      }
      peer.in.append(std::string_view(buffer, static_cast<std::size_t>(n)));
      while (auto m = peer.in.next()) {
        if (m->kind == "answer") {
          harness_.call("set_native_webrtc_answer", {{"sdp", m->body.value("sdp", "")}});
        } else if (m->kind == "candidate") {
          harness_.call("add_native_webrtc_candidate",
                        {{"candidate", m->body.value("candidate", "")},
                         {"sdpMLineIndex", m->body.value("sdpMLineIndex", 0)},
                         {"sdpMid", m->body.value("sdpMid", "0")}});
        } else if (m->kind == "frames") {
          return {};
        } else if (m->kind == "error") {
          return "peer: " + json::write_compact(m->body);
        }
      }
    }
    return "the peer decoded nothing within 60 s";
  }

  // Taken again from every session: the encoder text follows the rate.
  void remember_pipeline_text() {
    const auto path = harness_.dir() / "glass_snapshot.json";
    harness_.call("test_native_call", {{"fn", "build_debug_snapshot"}, {"args", {path.string()}}});
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (auto snapshot = json::parse(text.str()); snapshot && snapshot->contains("pipeline_str")) {
      pipeline_text_ = (*snapshot)["pipeline_str"].get<std::string>();
    }
  }

  const velmora::testing::Netns& tv_;
  glass::HarnessClient& harness_;
  const Options& options_;
  std::optional<Receiver> receiver_;
  std::string pipeline_text_;
};

// The same capture, the session's encoder text with its caps and its payloader, plain UDP.
class BareRtp final : public glass::Road {
public:
  BareRtp(const velmora::testing::Netns& pc,
          const velmora::testing::Netns& tv,
          const Options& options,
          const SessionRoad& session)
      : pc_(pc), tv_(tv), options_(options), session_(session) {}

  std::string name() const override { return "bare-rtp"; }

  std::expected<StartedRun, std::string> start(const StreamSettings& s,
                                               const std::filesystem::path& frame_log) override {
    const std::string& session = session_.pipeline_text();
    const std::string encoder = piece(session, "x264enc", " ! h264parse");
    const std::string payloader = piece(session, "rtph264pay", " ! ");
    if (encoder.empty() || payloader.empty()) {
      return std::unexpected(std::string("no session has run yet to take its texts from"));
    }
    auto receiver =
        start_peer(tv_, options_, frame_log, {"--udp-port=" + std::to_string(kRtpPort)});
    if (!receiver) {
      return std::unexpected(receiver.error());
    }
    receiver_.emplace(std::move(*receiver));
    const std::string text = glass::bare_capture_text(s) + " ! " + encoder +
                             " ! h264parse config-interval=-1 ! " + payloader +
                             " ! udpsink host=" + kTvAddress + " port=" + std::to_string(kRtpPort) +
                             " sync=false";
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
    run.receivers = {receiver_->process.pid()};
    return run;
  }

  void stop() override {
    glass::stop_child(sender_);
    quit_peer(receiver_);
  }

private:
  const velmora::testing::Netns& pc_;
  const velmora::testing::Netns& tv_;
  const Options& options_;
  const SessionRoad& session_;
  std::optional<base::Process> sender_;
  std::optional<Receiver> receiver_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  auto net = glass::road_namespaces(options.bench, "gw",
                                    std::string(native_webrtc::testing::kPcAddress) + "/30",
                                    std::string(kTvAddress) + "/30");
  if (!net) {
    std::cerr << net.error() << "\n";
    return 2;
  }
  auto harness = glass::HarnessClient::start_in(net->pc, {"--test-hooks"});
  if (!harness) {
    std::cerr << harness.error() << "\n";
    return 2;
  }
  SessionRoad ours(net->tv, **harness, options);
  BareRtp bare(net->pc, net->tv, options, ours);
  return glass::run_rates(
      ours, bare, options.bench, VELMORA_GLASS_PAINTER, (*harness)->pid(),
      [&](int fps) {
        return "== native WebRTC at 1920x1080 " + std::to_string(fps) + " fps, " +
               std::to_string(options.bench.bitrate_kbps) + " kbps, jitter buffer " +
               std::to_string(options.bench.latency_ms) + " ms";
      },
      [&] { std::cout << "session text: " << ours.pipeline_text() << "\n"; });
}
