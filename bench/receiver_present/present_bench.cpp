// The GDI frame presenter's cost per frame: decoded 1080p60 and 1440x3200 frames drawn with
// present_frame_gdi into Xvfb windows at 60 frames a second, beside gst-launch-1.0 decoding
// the same stream to BGRA. Run under the test environment (DISPLAY set).
// VELMORA_BENCH_SECONDS shortens the 60-second runs.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include "base/gst_ptr.h"
#include "base/process.h"
#include "bench_support.h"
#include "receiver/gstreamer_pipeline/present_gdi.h"

namespace {

using namespace velmora;
using namespace velmora::bench;

// A few decoded frames, drawn in turn.
std::vector<std::vector<std::uint8_t>> decode_frames(const std::string& file, int count) {
  std::vector<std::vector<std::uint8_t>> frames;
  GError* error = nullptr;
  const std::string description =
      "filesrc location=" + file +
      " ! h264parse ! avdec_h264 ! videoconvert ! "
      "video/x-raw,format=BGRA ! appsink name=out sync=false max-buffers=2";
  base::GstPtr<GstElement> pipeline(gst_parse_launch(description.c_str(), &error));
  if (error != nullptr) {
    g_error_free(error);
    return frames;
  }
  base::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  for (int i = 0; i < count; ++i) {
    base::GstSamplePtr sample(gst_app_sink_pull_sample(GST_APP_SINK(sink.get())));
    if (!sample) {
      break;
    }
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    frames.emplace_back(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return frames;
}

void present_at_60fps(benchmark::State& state,
                      const StreamCase& stream,
                      int window_width,
                      int window_height) {
  const std::string file = encoded_stream(stream);
  auto frames = decode_frames(file, 8);
  BenchWindow window(window_width, window_height);
  if (frames.empty() || window.id() == 0) {
    state.SkipWithError("needs DISPLAY, gst-launch-1.0, x264enc and avdec_h264");
    return;
  }
  const auto cpu_before = cpu_seconds(RUSAGE_SELF);
  const auto started = Clock::now();
  std::vector<double> draw_ms;
  std::size_t presented = 0;
  std::size_t index = 0;
  for (auto _ : state) {
    const auto period = std::chrono::microseconds(1'000'000 / stream.fps);
    auto next = Clock::now();
    const auto until = next + bench_duration();
    while (Clock::now() < until) {
      const auto& pixels = frames[index++ % frames.size()];
      const auto t0 = Clock::now();
      const bool drawn = receiver::present_frame_gdi(
          window.id(), window_width, window_height, stream.width, stream.height,
          {0, 0, stream.width, stream.height}, pixels.data(), pixels.size(), false);
      draw_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      presented += drawn ? 1 : 0;
      next += period;
      std::this_thread::sleep_until(next);
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  const double rss = current_rss_mb();
  receiver::release_present_surface(window.id());
  state.counters["rss_mb"] = rss;
  state.counters["presented_fps"] = presented / wall;
  state.counters["failed"] = static_cast<double>(draw_ms.size() - presented);
  state.counters["p50_ms"] = percentile(draw_ms, 0.50);
  state.counters["p99_ms"] = percentile(draw_ms, 0.99);
  state.counters["cpu_pct"] = 100.0 * (cpu_seconds(RUSAGE_SELF) - cpu_before) / wall;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_PresentFrameGdi_1080p60(benchmark::State& state) {
  present_at_60fps(state, kLandscape1080p60, 1280, 720);
}

void BM_PresentFrameGdi_1440x3200(benchmark::State& state) {
  present_at_60fps(state, kPortrait1440x3200, 450, 1000);
}

void BM_GstLaunchDecode_1080p60(benchmark::State& state) {
  gst_launch_baseline(state, kLandscape1080p60);
}

void BM_GstLaunchDecode_1440x3200(benchmark::State& state) {
  gst_launch_baseline(state, kPortrait1440x3200);
}

}  // namespace

BENCHMARK(BM_PresentFrameGdi_1080p60)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PresentFrameGdi_1440x3200)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_GstLaunchDecode_1080p60)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_GstLaunchDecode_1440x3200)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return velmora::bench::run_benchmarks(argc, argv);
}
