// get_thumbnail's work for a 4K monitor (capture, scale, PNG, Base64) and get_video_sources
// with 50 windows that carry icons, on a private Xvfb the program starts itself.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/base64.h"
#include "fakes/private_xvfb.h"
#include "fakes/x_windows.h"
#include "platform/capture/capture.h"
#include "sources/png_image.h"
#include "sources/video_source.h"

namespace {

using namespace velmora;

void thumbnail_of_4k_monitor(benchmark::State& state) {
  auto capture = capture::make_source_capture(0);
  std::size_t text_size = 0;
  for (auto _ : state) {
    auto snapshot = sources::capture_source_image(*capture, "monitor-0");
    if (!snapshot || !*snapshot) {
      state.SkipWithError("no picture of monitor-0");
      return;
    }
    auto png = sources::encode_png(sources::fit_within(**snapshot, 320));
    if (!png) {
      state.SkipWithError(png.error().c_str());
      return;
    }
    const std::string text = base::base64_encode(*png);
    text_size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["base64_bytes"] = static_cast<double>(text_size);
}

void video_sources_with_50_windows(benchmark::State& state) {
  auto capture = capture::make_source_capture(0);
  std::size_t listed = 0;
  for (auto _ : state) {
    auto sources = sources::get_video_sources(*capture);
    listed = sources.size();
    benchmark::DoNotOptimize(sources.data());
  }
  state.counters["sources"] = static_cast<double>(listed);
}

BENCHMARK(thumbnail_of_4k_monitor)->Unit(benchmark::kMillisecond);
BENCHMARK(video_sources_with_50_windows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  bool missing = false;
  auto xvfb = velmora::testing::PrivateXvfb::start(why, missing, "3840x2160x24");
  if (!xvfb) {
    std::fprintf(stderr, "sources_bench: %s\n", why.c_str());
    return 1;
  }
  if (auto done = velmora::testing::set_monitors(VELMORA_SET_MONITORS, {"uhd=3840x2160+0+0"});
      !done) {
    std::fprintf(stderr, "sources_bench: %s\n", done.error().c_str());
    return 1;
  }
  velmora::testing::paint_root(0x3366cc);
  std::vector<std::string> windows;
  for (int i = 0; i < 50; ++i) {
    const int x = (i % 10) * 380;
    const int y = (i / 10) * 420;
    windows.push_back("title=Window " + std::to_string(i) +
                      ",class=Bench,size=360x400,pos=" + std::to_string(x) + "+" +
                      std::to_string(y) + ",icon=ff0000:16x16:00ff00:32x32:0000ff:48x48");
  }
  auto made = velmora::testing::XWindows::make(VELMORA_MAKE_WINDOWS, windows);
  if (!made) {
    std::fprintf(stderr, "sources_bench: %s\n", made.error().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
