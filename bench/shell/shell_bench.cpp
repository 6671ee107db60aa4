// Start-up and bridge costs of the shell: decompressing the embedded assets once, and one call
// through the bridge's text forms (decode the page's message, build the answer script).
#include <benchmark/benchmark.h>

#include "app_assets/app_assets.h"
#include "platform/shell/asset_store.h"
#include "platform/shell/bridge_script.h"

namespace {

using namespace velmora;

void BM_DecompressEmbeddedAssets(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto store = shell::AssetStore::create(app_assets::embedded_assets());
    benchmark::DoNotOptimize(store);
    bytes = 0;
    for (const auto& a : app_assets::embedded_assets()) {
      bytes += a.compressed.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_DecompressEmbeddedAssets)->Unit(benchmark::kMillisecond);

void BM_BridgeCallTextForms(benchmark::State& state) {
  const std::string message =
      R"({"kind":"invoke","id":42,"cmd":"start_direct_streaming","args":{"ip":"192.168.1.20",)"
      R"("port":27181,"fps":30,"bitrateKbps":8000,"audio":true,"resolution":"1920x1080"}})";
  json::Value result{{"status", "ok"}, {"tv", {{"sdk_int", 30}, {"ip", "192.168.1.20"}}}};
  for (auto _ : state) {
    std::string error;
    auto decoded = shell::decode_bridge_message(message, &error);
    auto script = shell::resolve_script(decoded->id, true, result);
    benchmark::DoNotOptimize(script);
  }
}

BENCHMARK(BM_BridgeCallTextForms);

void BM_EventScript(benchmark::State& state) {
  json::Value payload{{"message", std::string(200, 'x')}, {"level", 3}};
  for (auto _ : state) {
    auto script = shell::event_script("log://log", payload);
    benchmark::DoNotOptimize(script);
  }
}

BENCHMARK(BM_EventScript);

}  // namespace

BENCHMARK_MAIN();
