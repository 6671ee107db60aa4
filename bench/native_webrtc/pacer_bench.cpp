// The RTP pacer with 1,200-byte buffers always waiting, as behind a full output queue: how late
// each buffer leaves against its paced departure (p50, p99) and how much of its thread the
// pacer takes, at the 2500 kbit/s (4.2 Mbit/s) and 8000 kbit/s (12.45 Mbit/s) session rates.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include <benchmark/benchmark.h>

#include "native_webrtc/pacer.h"

namespace {

using namespace velmora::native_webrtc;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double percentile_us(std::vector<double>& values, double fraction) {
  auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * (values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

void BM_PacerDeparture(benchmark::State& state) {
  const double bits_per_second = static_cast<double>(state.range(0));
  RtpPacer pacer(bits_per_second / 8.0);
  std::vector<double> late_us;
  late_us.reserve(static_cast<std::size_t>(state.max_iterations));
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    PacerTime departure = pacer.pace(1200);
    auto left = std::chrono::steady_clock::now();
    late_us.push_back(std::chrono::duration<double, std::micro>(left - departure).count());
  }
  const double cpu = thread_cpu_seconds() - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  // The first buffers leave on the credit earned since construction: not paced.
  std::vector<double> paced(late_us.begin() + static_cast<std::ptrdiff_t>(late_us.size() / 20),
                            late_us.end());
  state.counters["late_p50_us"] = percentile_us(paced, 0.50);
  state.counters["late_p99_us"] = percentile_us(paced, 0.99);
  state.counters["thread_cpu_pct"] = 100.0 * cpu / wall;
  state.counters["buffers_per_s"] =
      benchmark::Counter(static_cast<double>(late_us.size()), benchmark::Counter::kIsRate);
}

// About 3 s of paced output each.
BENCHMARK(BM_PacerDeparture)
    ->Arg(4'200'000)
    ->Iterations(1300)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PacerDeparture)
    ->Arg(12'450'000)
    ->Iterations(3900)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
