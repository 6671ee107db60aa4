// The cast engine's realtime path at 1080p60: the receiver library replays a recorded stream as
// an AirPlay session into the program's AmbrelinkBackend, whose pipeline presents into an Xvfb
// window; beside it gst-launch-1.0 decoding the same stream. Reports the sample callback's p99,
// presented fps, drops, CPU and RSS. Run under the test environment (DISPLAY, a sound server
// for the audio pipeline the session also starts). VELMORA_BENCH_SECONDS shortens the 60 s.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "cast/ambrelink/backend.h"
#include "logging/logging.h"
#include "platform/ambrelink/ambrelink_test.h"
#include "receiver/gstreamer_pipeline/pipeline.h"
#include "receiver_present/bench_support.h"

namespace {

using namespace velmora;
using namespace velmora::bench;
using nlohmann::json;

// The library's test entry: one request, its answer.
json library(const json& request) {
  std::string answer;
  const std::string text = request.dump();
  ambrelink_test_control_v1(
      text.c_str(),
      [](void* user, const char* data, std::uint32_t size) {
        static_cast<std::string*>(user)->assign(data, size);
      },
      &answer);
  return json::parse(answer, nullptr, false);
}

// An engine with the AirPlay instance alone (the DLNA one would take 127.0.0.1:49190), over a
// fixed identity; `pipeline` receives the shared pipeline it builds.
std::shared_ptr<cast::ambrelink::AmbrelinkBackend>
make_engine(std::shared_ptr<receiver::ReceiverPipeline>& pipeline) {
  cast::CastEngineConfig config;
  config.device_name = "Velmora投屏_bench(pc)";
  config.bind_ip = "127.0.0.1";
  config.quality = "1080p";
  config.frame_rate = 60;
  config.dlna_enabled = false;
  cast::ambrelink::AmbrelinkBackendDeps deps;
  deps.load_identity = [](const std::filesystem::path&) {
    cast::ambrelink::InstanceIdentity identity;
    identity.id = "5b0c1f0e-2c4a-4e8a-9a55-6f1d2c3b4a59";
    identity.secret.fill(7);
    return std::expected<cast::ambrelink::InstanceIdentity, std::string>(identity);
  };
  deps.build_pipeline = [&pipeline]() -> std::expected<receiver::ReceiverPipelinePtr, std::string> {
    auto built = receiver::build_receiver_pipeline();
    if (built) {
      pipeline = *built;
    }
    return built;
  };
  return std::make_shared<cast::ambrelink::AmbrelinkBackend>(std::move(config), std::move(deps));
}

void replay_at_60fps(benchmark::State& state, const StreamCase& stream) {
  const std::string fixture = encoded_stream(stream);
  BenchWindow window(1280, 720);
  std::shared_ptr<receiver::ReceiverPipeline> pipeline;
  auto engine = make_engine(pipeline);
  if (fixture.empty() || window.id() == 0) {
    state.SkipWithError("needs DISPLAY, gst-launch-1.0 and x264enc");
    return;
  }
  if (auto started = engine->start_cast_instances(); !started) {
    state.SkipWithError(("start: " + started.error()).c_str());
    return;
  }
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200000);
  logging::install_sinks({sink}, spdlog::level::info);

  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  const auto began = Clock::now();
  json status;
  std::vector<double> status_fps;
  for (auto _ : state) {
    json replay = library({{"op", "replay"},
                           {"instance", "airplay"},
                           {"fixture", fixture},
                           {"fps", stream.fps},
                           {"stop_at_end", false}});
    if (replay.value("ok", false) != true) {
      state.SkipWithError(("replay: " + replay.dump()).c_str());
      break;
    }
    engine->bind_video_target(window.id(), 1280, 720);
    do {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // What the receiver window's status line would show, once a second.
      status_fps.push_back(engine->cast_status().playback.video_fps);
      status = library({{"op", "replay_status"}, {"instance", "airplay"}});
    } while (status["replay"].value("running", false));
  }
  // The last frames leave the decoder and the present tick.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double wall = std::chrono::duration<double>(Clock::now() - began).count();
  const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
  const double rss = current_rss_mb();
  const auto decoded = pipeline ? pipeline->decoded_video_count->load() : 0;
  status = library({{"op", "replay_stop"}, {"instance", "airplay"}});
  (void)engine->stop_cast_instances(cast::ambrelink::kReleaseTimeoutMs);
  const auto lines = sink->last_formatted();
  logging::install_sinks({}, spdlog::level::info);
  if (state.error_occurred()) {
    return;
  }

  const json& replay = status["replay"];
  const double sent = replay.value("frames_sent", 0.0);
  state.counters["callback_p99_us"] = replay.value("callback_p99_us", 0.0);
  state.counters["callback_max_us"] = replay.value("callback_max_us", 0.0);
  state.counters["sent"] = sent;
  state.counters["refused"] = replay.value("frames_refused", 0.0);
  state.counters["late"] = replay.value("frames_late", 0.0);
  state.counters["decoded"] = static_cast<double>(decoded);
  state.counters["undecoded"] = sent - static_cast<double>(decoded);
  state.counters["status_fps_p50"] = percentile(status_fps, 0.5);
  report_presenting(state, lines, wall, cpu, rss);
}

void BM_AmbrelinkReplay_1080p60(benchmark::State& state) {
  replay_at_60fps(state, kLandscape1080p60);
}

void BM_GstLaunchDecode_1080p60(benchmark::State& state) {
  gst_launch_baseline(state, kLandscape1080p60);
}

}  // namespace

BENCHMARK(BM_AmbrelinkReplay_1080p60)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_GstLaunchDecode_1080p60)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return velmora::bench::run_benchmarks(argc, argv);
}
