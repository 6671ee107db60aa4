// Window capture at 1080p30 and H.264 encoding, on a private Xvfb with the pattern window at
// 1920 x 1080: our d3d11screencapturesrc window-handle path in this process, against a bare
// `gst-launch-1.0 ximagesrc xid=…` of the same window, same run. Each run encodes kFrames frames;
// the counters are the frame rate reached and the CPU used (100 = one core busy).
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include "base/gst_ptr.h"
#include "base/process.h"
#include "fakes/private_xvfb.h"
#include "fakes/x_windows.h"
#include "platform/gst_elements/gst_elements.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 150;
std::uint32_t window_id = 0;

// The shared tail: the same conversion and encoder settings for both sources.
std::string encode_tail() {
  return " ! videoconvert ! video/x-raw,format=I420 ! x264enc tune=zerolatency "
         "speed-preset=veryfast bitrate=4000 key-int-max=60 bframes=0 ! fakesink sync=false";
}

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void report(benchmark::State& state, double wall, double cpu) {
  state.SetIterationTime(wall);
  state.counters["fps"] = kFrames / wall;
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
}

void d3d11_window_capture_1080p30(benchmark::State& state) {
  const std::string text =
      "d3d11screencapturesrc window-handle=" + std::to_string(window_id) +
      " capture-api=wgc do-timestamp=true show-cursor=true num-buffers=" + std::to_string(kFrames) +
      " ! video/x-raw(memory:D3D11Memory),framerate=30/1 ! d3d11download" + encode_tail();
  for (auto _ : state) {
    base::GErrorPtr error;
    base::GstPtr<GstElement> pipeline(gst_parse_launch(text.c_str(), base::out_ptr(error)));
    if (!pipeline || error) {
      state.SkipWithError(base::error_text(error, "the pipeline did not parse").c_str());
      return;
    }
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const auto start = Clock::now();
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    base::GstBusPtr bus(gst_element_get_bus(pipeline.get()));
    base::GstMessagePtr end(gst_bus_timed_pop_filtered(
        bus.get(), 60 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (!end || GST_MESSAGE_TYPE(end.get()) != GST_MESSAGE_EOS) {
      state.SkipWithError("the capture did not reach its end");
      return;
    }
    report(state, wall, cpu);
  }
}

void bare_ximagesrc_1080p30(benchmark::State& state) {
  base::ProcessSpec launch;
  // gst-launch-1.0 takes the description one token an argument.
  const std::string text = "ximagesrc xid=" + std::to_string(window_id) +
                           " use-damage=false num-buffers=" + std::to_string(kFrames) +
                           " ! video/x-raw,framerate=30/1" + encode_tail();
  launch.argv = {"gst-launch-1.0", "-q"};
  std::istringstream tokens(text);
  for (std::string token; tokens >> token;) {
    launch.argv.push_back(token);
  }
  launch.stdout_mode = base::Stdio::null;
  launch.stderr_mode = base::Stdio::capture;
  for (auto _ : state) {
    // Reaped children only: the one run below is the only child that ends meanwhile.
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    auto finished = base::run(launch, std::chrono::seconds(60));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!finished || finished->status.shell_code() != 0) {
      const std::string why = finished ? finished->err : finished.error();
      state.SkipWithError(("gst-launch-1.0 failed: " + why).c_str());
      return;
    }
    report(state, wall, cpu_seconds(RUSAGE_CHILDREN) - cpu_before);
  }
}

BENCHMARK(d3d11_window_capture_1080p30)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(bare_ximagesrc_1080p30)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  bool missing = false;
  auto xvfb = velmora::testing::PrivateXvfb::start(why, missing, "1920x1080x24");
  if (!xvfb) {
    std::fprintf(stderr, "window_capture_bench: %s\n", why.c_str());
    return 1;
  }
  auto window = velmora::testing::XWindows::make(VELMORA_PATTERN_WINDOW, {"1920x1080"});
  if (!window) {
    std::fprintf(stderr, "window_capture_bench: %s\n", window.error().c_str());
    return 1;
  }
  window_id = (*window)[0];
  gst_init(nullptr, nullptr);
  if (!velmora::gst_elements::register_stand_in_elements()) {
    std::fprintf(stderr, "window_capture_bench: the stand-in elements did not register\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  window->close();
  return 0;
}
