// Round trips of a synchronous and an asynchronous command through the test harness's stdio
// bridge: 10,000 calls each, reporting the median and the 99th percentile in microseconds.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "harness/harness_process.h"
#include "records/json/value.h"

namespace {

using velmora::harness::testing::HarnessProcess;
namespace json = velmora::json;

constexpr int kCalls = 10000;

struct Harness {
  std::filesystem::path dir;
  std::unique_ptr<HarnessProcess> process;
  int next_id = 0;

  Harness() {
    std::string templ = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    dir = ::mkdtemp(templ.data());
    process = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--stdio", "--data-dir", dir.string()},
        (dir / "stderr.txt").string());
  }

  ~Harness() {
    process.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The answer line of one call; events in between are skipped.
  std::optional<json::Value> call(const std::string& line_without_id, int id) {
    process->write_line("{\"id\":" + std::to_string(id) + "," + line_without_id);
    for (;;) {
      auto line = process->read_line();
      if (!line) {
        return std::nullopt;
      }
      auto value = json::parse(*line);
      if (value && !value->contains("event") && (*value)["id"] == id) {
        return *value;
      }
    }
  }
};

void round_trips(benchmark::State& state, const std::string& call_body, bool expect_ok) {
  Harness harness;
  auto probe = harness.call(R"("cmd":"get_direct_start_timeout_policy","args":{}})", 0);
  if (!probe || (*probe)["ok"] != true) {
    state.SkipWithError("the harness does not run the command dispatcher yet");
    return;
  }
  std::vector<double> micros;
  micros.reserve(kCalls);
  int id = 1;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto answer = harness.call(call_body, id++);
    auto end = std::chrono::steady_clock::now();
    if (!answer || (*answer)["ok"] != expect_ok) {
      state.SkipWithError("unexpected answer");
      return;
    }
    double us = std::chrono::duration<double, std::micro>(end - start).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[static_cast<std::size_t>(q * (micros.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

// Answered on the main thread (goal: p99 under 1 ms).
void BM_HarnessSyncCommand(benchmark::State& state) {
  round_trips(state, R"("cmd":"get_direct_start_timeout_policy","args":{}})", true);
}

// A task on the shared runtime that reads its argument and answers.
void BM_HarnessAsyncCommand(benchmark::State& state) {
  round_trips(state, R"("cmd":"run_native_capture_smoke_test","args":{"request":{}}})", false);
}

BENCHMARK(BM_HarnessSyncCommand)
    ->Iterations(kCalls)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HarnessAsyncCommand)
    ->Iterations(kCalls)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
