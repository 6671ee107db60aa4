// get_screen_preview's round trip through the harness: Debian's adb pulls a 1080p or a 2160p PNG
// from the fake television (in a namespace of its own) and the answer is a data URL. Counters
// p50_ms and p95_ms give the spread over the iterations.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/process.h"
#include "integration/fake_android_tv/tv_world.h"

namespace {

namespace fs = std::filesystem;
using velmora::testing::TvWorld;

// A test picture of `size` ("1920x1080") made by ffmpeg: detailed enough that PNG keeps it large.
fs::path make_png(const fs::path& dir, const std::string& size) {
  const fs::path out = dir / ("screen_" + size + ".png");
  velmora::base::ProcessSpec launch;
  launch.argv = {"ffmpeg",    "-loglevel", "error",     "-y",
                 "-f",        "lavfi",     "-i",        "testsrc2=size=" + size + ":rate=1",
                 "-frames:v", "1",         out.string()};
  (void)velmora::base::run(launch);
  return out;
}

void BM_ScreenPreviewRoundTrip(benchmark::State& state, const std::string& size) {
  auto world = TvWorld::create();
  if (!world) {
    state.SkipWithError(("no namespace: " + world.error().text).c_str());
    return;
  }
  const fs::path picture = make_png((*world)->data_dir(), size);
  auto& tv = (*world)->add_tv({.screen = picture});
  const auto& target = tv.target();
  const auto port = std::stoi(target.substr(target.rfind(':') + 1));
  if ((*world)->text("connect_adb", {{"ip", "127.0.0.1"}, {"port", port}}).rfind("ok: ", 0) != 0) {
    state.SkipWithError("the fake television did not connect");
    return;
  }
  std::vector<double> ms;
  std::size_t answered = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto answer = (*world)->call("get_screen_preview", {{"deviceId", target}});
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count());
    if (answer["ok"] != true) {
      state.SkipWithError("preview failed");
      return;
    }
    answered += answer["result"].get_ref<const std::string&>().size();
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&ms](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
  state.counters["png_bytes"] = static_cast<double>(fs::file_size(picture));
  state.counters["answer_bytes"] = static_cast<double>(answered / ms.size());
}

BENCHMARK_CAPTURE(BM_ScreenPreviewRoundTrip, png_1080p, std::string("1920x1080"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);
BENCHMARK_CAPTURE(BM_ScreenPreviewRoundTrip, png_2160p, std::string("3840x2160"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
