// The whole receive side of the presenter: 1080p60 and 1440x3200 access units pushed at
// 60 frames a second through push_video_frame into a pipeline bound to an Xvfb window: the
// frames its present tick drew and skipped, CPU and peak memory. Run under the test
// environment (DISPLAY, and a sound server for the audio pipeline the start also starts).
// VELMORA_BENCH_SECONDS shortens the 60-second runs.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/gst_ptr.h"
#include "bench_support.h"
#include "logging/logging.h"
#include "receiver/gstreamer_pipeline/pipeline.h"

namespace {

using namespace velmora;
using namespace velmora::bench;

struct AccessUnit {
  std::vector<std::uint8_t> bytes;
  bool key_frame = false;
};

std::vector<AccessUnit> read_access_units(const std::string& file) {
  std::vector<AccessUnit> units;
  const std::string description =
      "filesrc location=" + file +
      " ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=out "
      "sync=false";
  base::GstPtr<GstElement> pipeline(gst_parse_launch(description.c_str(), nullptr));
  if (!pipeline) {
    return units;
  }
  base::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  while (true) {
    base::GstSamplePtr sample(gst_app_sink_pull_sample(GST_APP_SINK(sink.get())));
    if (!sample) {
      break;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    units.push_back({std::vector<std::uint8_t>(map.data, map.data + map.size),
                     !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)});
    gst_buffer_unmap(buffer, &map);
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return units;
}

void push_at_60fps(benchmark::State& state,
                   const StreamCase& stream,
                   int window_width,
                   int window_height) {
  const auto units = read_access_units(encoded_stream(stream));
  BenchWindow window(window_width, window_height);
  auto built = receiver::build_receiver_pipeline();
  if (units.empty() || window.id() == 0 || !built) {
    state.SkipWithError("needs DISPLAY, gst-launch-1.0, x264enc and the receiver pipeline");
    return;
  }
  receiver::ReceiverPipeline& pipeline = **built;
  if (auto started = pipeline.start_receiver_pipelines(); !started) {
    state.SkipWithError(("start: " + started.error()).c_str());
    return;
  }
  if (auto bound = pipeline.bind_present_target(window.id(), window_width, window_height); !bound) {
    state.SkipWithError(bound.error().c_str());
    return;
  }
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200000);
  logging::install_sinks({sink}, spdlog::level::info);

  const auto cpu_before = cpu_seconds(RUSAGE_SELF);
  const auto started = Clock::now();
  std::size_t pushed = 0;
  for (auto _ : state) {
    const auto period = std::chrono::microseconds(1'000'000 / stream.fps);
    auto next = Clock::now();
    for (const auto& unit : units) {
      pipeline.push_video_frame(unit.bytes, pushed * 1'000'000ULL / stream.fps, unit.key_frame);
      ++pushed;
      next += period;
      std::this_thread::sleep_until(next);
    }
  }
  // The last frames leave the decoder and the tick.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
  const auto decoded = pipeline.decoded_video_count->load();
  const double rss = current_rss_mb();
  (void)pipeline.stop_receiver_pipelines();
  const auto lines = sink->last_formatted();
  logging::install_sinks({}, spdlog::level::info);

  if (decoded == 0) {
    state.SkipWithError("no frame was decoded");
    return;
  }
  state.counters["pushed"] = static_cast<double>(pushed);
  state.counters["decoded"] = static_cast<double>(decoded);
  report_presenting(state, lines, wall, cpu, rss);
}

void BM_PushVideoFrame_1080p60(benchmark::State& state) {
  push_at_60fps(state, kLandscape1080p60, 1280, 720);
}

void BM_PushVideoFrame_1440x3200(benchmark::State& state) {
  push_at_60fps(state, kPortrait1440x3200, 450, 1000);
}

}  // namespace

BENCHMARK(BM_PushVideoFrame_1080p60)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PushVideoFrame_1440x3200)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return velmora::bench::run_benchmarks(argc, argv);
}
