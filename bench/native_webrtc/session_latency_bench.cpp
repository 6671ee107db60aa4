// Capture to decoded output, measured by the clock the picture itself shows: a painter puts a
// QR code of CLOCK_MONOTONIC microseconds on the Xvfb screen every frame, and the receiving
// program reads it back after decoding (the namespaces share the clock). The session (gdi,
// 1280 x 720, 30 fps, 4000 kbps, the harness in "pc", the receiver in "tv") is measured beside
// a bare gst-launch-1.0 of the same capture, scaling and encoder into the receiver's plain RTP
// front end: what webrtcbin and the pacer add. The session's own tasks run as in use: the
// runtime probe every 2 s, the window-geometry watch every 350 ms and, with verbose sender logs
// on, the flow log every 2 s; their counts over the run are reported beside the figures. Needs
// Xvfb (DISPLAY) and root for namespaces.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/process.h"
#include "support/netns.h"
#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/layout_log.h"
#include "tests/native_webrtc/session/session_relay.h"

namespace velmora::native_webrtc {
namespace {

using namespace std::chrono_literals;
using testing::HookHarness;
using testing::Receiver;

constexpr auto kMeasureFor = 10s;
constexpr int kJitterLatencyMs = 50;
constexpr const char* kTvAddress = "10.213.51.2";
constexpr int kRtpPort = 5004;

struct Run {
  std::vector<std::int64_t> latencies_us;
  int decoded = 0;
  std::string failure;
};

// Lets the receiver run for the measuring time and takes its report.
Run measure(Receiver& receiver) {
  Run run;
  std::this_thread::sleep_for(kMeasureFor);
  receiver.out->send("report", json::Value::object());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{receiver.channel.get(), POLLIN, 0};
    if (::poll(&fd, 1, 200) <= 0) {
      continue;
    }
    char buffer[65536];
    ssize_t n = ::read(receiver.channel.get(), buffer, sizeof buffer);
    if (n <= 0) {
      run.failure = "the receiver ended early";
      return run;
    }
    receiver.in.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    while (auto m = receiver.in.next()) {
      if (m->kind == "report") {
        run.decoded = m->body.value("decoded", 0);
        for (const auto& each : m->body["latencies_us"]) {
          run.latencies_us.push_back(each.get<std::int64_t>());
        }
        return run;
      }
    }
  }
  run.failure = "no report";
  return run;
}

void report(benchmark::State& state, const std::string& prefix, Run run) {
  if (!run.failure.empty()) {
    state.SkipWithError((prefix + ": " + run.failure).c_str());
    return;
  }
  auto& l = run.latencies_us;
  std::sort(l.begin(), l.end());
  auto at = [&](double q) {
    return l.empty() ? 0.0 : static_cast<double>(l[static_cast<std::size_t>(q * (l.size() - 1))]);
  };
  state.counters[prefix + "_median_ms"] = at(0.5) / 1000.0;
  state.counters[prefix + "_p95_ms"] = at(0.95) / 1000.0;
  state.counters[prefix + "_max_ms"] = l.empty() ? 0.0 : static_cast<double>(l.back()) / 1000.0;
  state.counters[prefix + "_unreadable"] =
      static_cast<double>(std::max<std::int64_t>(0, run.decoded - static_cast<int>(l.size())));
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// What the session's tasks did while it was measured: probe ticks, flow lines, the watch.
void report_tasks(benchmark::State& state, HookHarness& h) {
  state.counters["probe_ticks"] = static_cast<double>(h.events_of("sender_flow_probe").size());
  state.counters["stats_samples"] = static_cast<double>(h.events_of("runtime_stats_sample").size());
  state.counters["window_watches"] =
      static_cast<double>(h.events_of("window_geometry_watch_started").size());
  state.counters["flow_log_lines"] = static_cast<double>(occurrences(
      testing::harness_log_text(h.dir()), "[Native WebRTC][SenderFlow] preenc_frames="));
}

// The encoder element of the session's launch text, as the bare run uses it.
std::string encoder_text(const std::string& pipeline_str) {
  auto start = pipeline_str.find("x264enc");
  if (start == std::string::npos) {
    return "x264enc tune=zerolatency speed-preset=ultrafast";
  }
  auto end = pipeline_str.find(" ! ", start);
  return pipeline_str.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void BM_CaptureToDecodedOutput(benchmark::State& state) {
  for (auto _ : state) {
    auto net = velmora::testing::make_pc_and_tv();
    if (!net) {
      state.SkipWithError(net.error().text.c_str());
      return;
    }
    const std::string id = std::to_string(::getpid());
    auto joined = velmora::testing::add_veth_pair(
        {&net->pc, "vbp" + id, std::string(testing::kPcAddress) + "/30"},
        {&net->tv, "vbt" + id, std::string(kTvAddress) + "/30"});
    if (!joined) {
      state.SkipWithError(joined.error().text.c_str());
      return;
    }
    base::ProcessSpec paint;
    paint.argv = {VELMORA_QR_PAINTER};
    auto painter = base::Process::spawn(paint);
    if (!painter) {
      state.SkipWithError(painter.error().c_str());
      return;
    }

    std::unique_ptr<HookHarness> harness;
    auto inside = net->pc.run_inside(
        [&] { harness = std::make_unique<HookHarness>(std::vector<std::string>{"--test-hooks"}); });
    if (!inside) {
      state.SkipWithError(inside.error().c_str());
      return;
    }
    harness->ok("set_runtime_debug_enabled", {{"enabled", true}, {"senderVerboseLogs", true}});
    json::Value config = testing::sample_config();
    config["source_id"] = nullptr;
    config["capture_backend"] = "gdi";
    config["width"] = 1280;
    config["height"] = 720;
    config["framerate"] = 30;
    config["bitrate_kbps"] = 4000;

    const std::string latency = "--latency-ms=" + std::to_string(kJitterLatencyMs);
    auto receiver = testing::start_receiver(net->tv, {"--read-qr", latency});
    if (!receiver) {
      state.SkipWithError(receiver.error().c_str());
      return;
    }
    auto outcome = testing::connect(*harness, *receiver, config);
    if (!outcome.failure.empty()) {
      state.SkipWithError(outcome.failure.c_str());
      return;
    }
    report(state, "session", measure(*receiver));
    report_tasks(state, *harness);
    const std::string pipeline_str = harness->snapshot()["pipeline_str"].get<std::string>();
    harness->call("stop_native_webrtc");
    testing::quit(*receiver);

    auto plain = testing::start_receiver(
        net->tv, {"--read-qr", latency, "--udp-port=" + std::to_string(kRtpPort)});
    if (!plain) {
      state.SkipWithError(plain.error().c_str());
      return;
    }
    const std::string description =
        "ximagesrc use-damage=false show-pointer=true do-timestamp=true ! "
        "video/x-raw,framerate=30/1 ! queue ! videoconvert ! videoscale ! "
        "video/x-raw,width=1280,height=720 ! " +
        encoder_text(pipeline_str) +
        " ! rtph264pay config-interval=-1 pt=96 ! udpsink host=" + kTvAddress +
        " port=" + std::to_string(kRtpPort);
    // gst-launch quotes an argument with blanks as one value: the description goes word by word.
    base::ProcessSpec bare;
    bare.argv = {"gst-launch-1.0", "-q"};
    for (std::size_t at = 0; at < description.size();) {
      auto blank = description.find(' ', at);
      bare.argv.push_back(description.substr(at, blank == std::string::npos ? blank : blank - at));
      at = blank == std::string::npos ? description.size() : blank + 1;
    }
    auto sender = net->pc.spawn(bare);
    if (!sender) {
      state.SkipWithError(sender.error().c_str());
      return;
    }
    report(state, "bare", measure(*plain));
    sender->stop(2s);
    testing::quit(*plain);
    painter->stop(2s);
    harness.reset();
  }
}

BENCHMARK(BM_CaptureToDecodedOutput)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace velmora::native_webrtc

BENCHMARK_MAIN();
