// The log bundle of a full log folder: four 5 MiB application logs and two crash dumps. The
// folder is written once (in chunks, so the bundler's buffer dominates peak memory) and kept
// at VELMORA_BENCH_LOG_DIR when set, for comparing with `zip -6` on the same files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include "logs/log_bundle.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLogBytes = 5 * 1024 * 1024;
constexpr std::size_t kDumpBytes = 2 * 1024 * 1024;

void write_log(const fs::path& path, unsigned seed) {
  std::mt19937 engine(seed);
  auto gen = [&engine] {
    return static_cast<unsigned>(engine());
  };
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  static const char* kTargets[] = {"velmoracast_desktop", "velmoracast_desktop::rtsp",
                                   "velmoracast_desktop::pontiro"};
  char line[256];
  while (written < kLogBytes) {
    int n = std::snprintf(line, sizeof line,
                          "[2025-03-04][10:%02u:%02u][INFO][%s] [Pontiro][session:qz-20250304_"
                          "101112_123-pid4242] frame=%u bitrate=%u rtt=%ums queue=%u\n",
                          gen() % 60, gen() % 60, kTargets[gen() % 3], gen() % 100000,
                          2000 + gen() % 8000, gen() % 200, gen() % 32);
    out.write(line, n);
    written += static_cast<std::size_t>(n);
  }
}

void write_dump(const fs::path& path, unsigned seed) {
  std::mt19937 gen(seed);
  std::ofstream out(path, std::ios::binary);
  std::vector<char> chunk(64 * 1024);
  for (std::size_t written = 0; written < kDumpBytes; written += chunk.size()) {
    // Half random (stack and heap bytes), half zero pages, as minidumps tend to be.
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      chunk[i] = (i / 4096) % 2 == 0 ? static_cast<char>(gen()) : 0;
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

fs::path prepare_folder() {
  const char* fixed = std::getenv("VELMORA_BENCH_LOG_DIR");
  fs::path dir = fixed != nullptr ? fs::path(fixed)
                                  : fs::temp_directory_path() /
                                        ("velmora_bundle_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (int i = 0; i < 4; ++i) {
    write_log(dir / ("velmoracast_" + std::to_string(i) + ".log"), 11u + i);
  }
  write_dump(dir / "crash_latest.dmp", 3);
  write_dump(dir / "crash_20250304_101112_pid4242.dmp", 4);
  return dir;
}

void BM_BuildLogsZip(benchmark::State& state) {
  static const fs::path folder = prepare_folder();
  velmora::logs::BundleDeps deps;
  deps.log_dir = [] {
    return velmora::diagnostics::PathResult(folder);
  };
  deps.now_utc = [] {
    return std::time(nullptr);
  };
  const fs::path out = folder.parent_path() / (folder.filename().string() + ".zip");
  for (auto _ : state) {
    auto built = velmora::logs::build_logs_zip(deps, out.string());
    if (!built) {
      state.SkipWithError(built.error().c_str());
      break;
    }
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["zip_MiB"] = static_cast<double>(fs::file_size(out)) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(4 * kLogBytes + 2 * kDumpBytes));
}

BENCHMARK(BM_BuildLogsZip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
