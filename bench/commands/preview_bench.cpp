// A 50 MiB file preview (read_local_file_bytes) answered through the test harness's stdio bridge,
// next to the same byte array written by our JSON writer and by nlohmann::json in this process.
// Run with --benchmark_repetitions to compare the three in one run.
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "harness/harness_process.h"
#include "records/json/value.h"

namespace {

using velmora::harness::testing::HarnessProcess;
namespace json = velmora::json;

constexpr std::size_t kPreviewBytes = 50 * 1024 * 1024;

std::vector<std::uint8_t> random_bytes() {
  std::vector<std::uint8_t> bytes(kPreviewBytes);
  std::mt19937 rng(7);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(rng());
  }
  return bytes;
}

const std::vector<std::uint8_t>& preview_bytes() {
  static const auto bytes = random_bytes();
  return bytes;
}

void BM_PreviewAnsweredThroughHarness(benchmark::State& state) {
  std::string templ = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(templ.data());
  const auto file = dir / "preview.bin";
  {
    const auto& bytes = preview_bytes();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  auto harness = std::make_unique<HarnessProcess>(
      std::vector<std::string>{"--stdio", "--data-dir", dir.string()},
      (dir / "stderr.txt").string());
  int id = 0;
  std::size_t answered = 0;
  for (auto _ : state) {
    ++id;
    harness->write_line(R"({"id":)" + std::to_string(id) +
                        R"(,"cmd":"read_local_file_bytes","args":{"path":")" + file.string() +
                        R"("}})");
    const std::string prefix = R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":[)";
    for (;;) {
      auto line = harness->read_line(std::chrono::seconds(120));
      if (!line) {
        state.SkipWithError("no answer");
        break;
      }
      if (line->rfind(prefix, 0) == 0) {
        answered += line->size();
        break;
      }
      if (line->rfind(R"({"event")", 0) != 0) {
        state.SkipWithError("the preview failed");
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPreviewBytes));
  state.counters["answer_MiB"] =
      static_cast<double>(answered) / static_cast<double>(state.iterations()) / (1 << 20);
  harness.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void BM_PreviewWrittenByOurWriter(benchmark::State& state) {
  json::Value value = json::Value::binary(preview_bytes());
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::write_compact(value));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPreviewBytes));
}

void BM_PreviewWrittenByNlohmann(benchmark::State& state) {
  nlohmann::json array = nlohmann::json::array();
  for (auto b : preview_bytes()) {
    array.push_back(b);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(array.dump());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPreviewBytes));
}

BENCHMARK(BM_PreviewAnsweredThroughHarness)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewWrittenByOurWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewWrittenByNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
