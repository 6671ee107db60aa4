// One stage of the direct road, the video channel: the real pipeline's appsink through the video
// loop to the fake television in a network namespace. Capture, encode and decode lie outside it
// and it has no bare baseline: the road's glass-to-glass figures are direct_glass_bench's.
// Reports the delay from the appsink (each frame's pts_us, wall clock) to its arrival at the
// television (wall clock of the same machine) as p50 and p99, the sender's CPU, and the log bytes
// per minute of the steady session. Run as root under the test environment (Xvfb); the shaped
// rows give the veth pair 10 Mbit/s and a 30 ms round trip (netem), or only the rate (a token
// bucket) on a kernel without netem.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/sinks/base_sink.h>
#include <sys/resource.h>

#include "base/process.h"
#include "direct_stream/pipeline.h"
#include "direct_stream/video_channel.h"
#include "fakes/temp_folder.h"
#include "integration/fake_tv/fake_tv_process.h"
#include "logging/logging.h"
#include "native_webrtc/gst_test_support.h"
#include "support/netns.h"

namespace {

using namespace velmora;
using namespace velmora::direct_stream;
using namespace std::chrono_literals;

constexpr const char* kTv = "10.81.0.2";
constexpr std::uint16_t kVideoPort = 5001;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Counts the bytes of every log message, as the file sink would write them less the prefix.
class CountingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::atomic<std::uint64_t> bytes{0};

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    bytes.fetch_add(msg.payload.size() + 1);
  }

  void flush_() override {}
};

bool run_in(const testing::Netns& ns, std::vector<std::string> argv) {
  base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = base::Stdio::null;
  launch.stderr_mode = base::Stdio::null;
  auto done = base::run(ns.inside(launch), 10s);
  return done && done->status.shell_code() == 0;
}

// Args: width, height, netem (0 or 1). One iteration is a 15 s session measured after 3 s.
void BM_AppsinkToWire(benchmark::State& state) {
  if (!testing::start_sender_gstreamer()) {
    state.SkipWithError("GStreamer did not start");
    return;
  }
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const bool shaped = state.range(2) != 0;
  auto net = testing::make_pc_and_tv();
  if (!net) {
    state.SkipWithError(net.error().text.c_str());
    return;
  }
  const std::string pc_link = testing::unique_netns_name("bp");
  const std::string tv_link = testing::unique_netns_name("bt");
  if (!testing::add_veth_pair({&net->pc, pc_link, "10.81.0.1/24"},
                              {&net->tv, tv_link, std::string(kTv) + "/24"})) {
    state.SkipWithError("no veth pair");
    return;
  }
  // netem's delay where the kernel has it (15 ms each way), a token bucket at 10 Mbit/s where
  // it does not.
  const auto shape = [&](const testing::Netns& ns, const std::string& link) {
    return run_in(ns, {"tc", "qdisc", "add", "dev", link, "root", "netem", "delay", "15ms", "rate",
                       "10mbit"}) ||
           run_in(ns, {"tc", "qdisc", "add", "dev", link, "root", "tbf", "rate", "10mbit", "burst",
                       "32kb", "latency", "100ms"});
  };
  if (shaped && (!shape(net->pc, pc_link) || !shape(net->tv, tv_link))) {
    state.SkipWithError("tc failed");
    return;
  }
  testing::TempFolder dir;
  auto tv = testing::FakeTv::start(VELMORA_FAKE_TV, net->tv, {{"video", {{"port", kVideoPort}}}},
                                   dir.path());
  if (!tv) {
    state.SkipWithError(tv.error().c_str());
    return;
  }
  auto sink = std::make_shared<CountingSink>();
  logging::install_sinks({sink}, spdlog::level::info);

  // Noise on the captured screen, so that the encoder runs at its bitrate and the wire is loaded:
  // a test pattern in a window of the test display.
  base::ProcessSpec scene;
  scene.argv = {"gst-launch-1.0",
                "-q",
                "videotestsrc",
                "is-live=true",
                "pattern=snow",
                "!",
                "video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                    ",framerate=30/1",
                "!",
                "videoconvert",
                "!",
                "ximagesink",
                "sync=false"};
  scene.stdout_mode = base::Stdio::null;
  scene.stderr_mode = base::Stdio::null;
  auto painter = base::Process::spawn(scene);
  for (auto _ : state) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runtime([&] { (void)net->pc.run_inside([&] { io.run(); }); });
    records::MirrorConfig capture;
    DirectPipelineInputs in;
    in.video = new_video_channel_handle(kTv, kVideoPort);
    in.capture = &capture;
    in.width = width;
    in.height = height;
    in.fps = 30;
    in.bitrate_kbps = 4000;
    in.rate_record = new_abr_shared_state(width, height, 30, 4000);
    in.stats = new_session_stats("bench", false);
    start_video_channel(in.video, in.rate_record, in.stats, ChannelContext{.io = &io, .emit = {}});
    auto running = in.video.running;
    const LoopTask loop = *in.video.loop;
    auto built = create_direct_pipeline(std::move(in));
    if (!built || !(*built)->start()) {
      state.SkipWithError("the pipeline did not start");
      work.reset();
      io.stop();
      runtime.join();
      return;
    }
    std::this_thread::sleep_for(3s);
    const std::size_t skip = tv->events("video_frame").size();
    const std::uint64_t log_before = sink->bytes.load();
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(15s);
    const double cpu = cpu_seconds() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const std::uint64_t log_bytes = sink->bytes.load() - log_before;
    (void)(*built)->stop();
    if (auto guard = running->lock()) {
      **guard = false;
    }
    // The loop ends on the running runtime before the runtime goes.
    built->reset();
    while (!loop.is_finished()) {
      std::this_thread::sleep_for(10ms);
    }
    work.reset();
    runtime.join();

    std::vector<double> delays_ms;
    const auto frames = tv->events("video_frame");
    for (std::size_t i = skip; i < frames.size(); ++i) {
      delays_ms.push_back((frames[i]["wall_us"].get<double>() - frames[i]["pts"].get<double>()) /
                          1000.0);
    }
    state.counters["frames"] = static_cast<double>(delays_ms.size());
    state.counters["delay_p50_ms"] = percentile(delays_ms, 0.50);
    state.counters["delay_p99_ms"] = percentile(delays_ms, 0.99);
    state.counters["sender_cpu_percent"] = 100.0 * cpu / wall;
    state.counters["log_bytes_per_minute"] = static_cast<double>(log_bytes) * 60.0 / wall;
    double payload = 0;
    for (std::size_t i = skip; i < frames.size(); ++i) {
      payload += frames[i]["length"].get<double>();
    }
    state.counters["wire_kbps"] = payload * 8 / 1000 / wall;
  }
  if (painter) {
    painter->stop(base::kStopGrace);
  }
  logging::install_sinks({}, spdlog::level::info);
  tv->stop();
}

BENCHMARK(BM_AppsinkToWire)
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 0})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
