// Cost of one log record on the file path (layout + rotating write) and of the grey tray icon.
#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "app/log_sinks.h"
#include "app/tray_icon.h"

namespace {

using namespace velmora;

void BM_FormatLogLine(benchmark::State& state) {
  auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::format_log_line(now, spdlog::level::info,
                                                  "velmoracast_desktop::rtsp",
                                                  "[RTSP] sender state changed to running"));
  }
}

BENCHMARK(BM_FormatLogLine);

void BM_RotatingWrite(benchmark::State& state) {
  char tmpl[] = "/tmp/velmora-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  auto log = app::RotatingLogFile::open(dir, "bench");
  const std::string line(120, 'x');
  for (auto _ : state) {
    (*log)->write(line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  log->reset();
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_RotatingWrite);

void BM_GreyIcon(benchmark::State& state) {
  auto icon = app::decode_png_rgba(app::tray_icon_png());
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::make_grey_icon(*icon));
  }
}

BENCHMARK(BM_GreyIcon);

}  // namespace

BENCHMARK_MAIN();
