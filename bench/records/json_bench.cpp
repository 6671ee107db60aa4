// Our parser and writers beside nlohmann::json's own, on a 1 MiB document and on a typical
// command argument read into a record.
#include <string>

#include <benchmark/benchmark.h>

#include "records/json/command_args.h"
#include "records/json/record.h"
#include "records/json/value.h"

namespace {

struct Config {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> framerate;
  std::optional<std::string> bitrate;
  std::optional<std::string> fit_mode;
  std::optional<bool> audio_enabled;
  std::optional<std::string> source_id;
  std::optional<std::uint64_t> monitor_handle;
  std::optional<std::int32_t> crop_x;
};

}  // namespace

VELMORA_JSON_RECORD(Config,
                    field("width", &R::width),
                    field("height", &R::height),
                    field("framerate", &R::framerate),
                    field("bitrate", &R::bitrate),
                    field("fit_mode", &R::fit_mode),
                    field("audio_enabled", &R::audio_enabled),
                    field("source_id", &R::source_id),
                    field("monitor_handle", &R::monitor_handle),
                    field("crop_x", &R::crop_x));

namespace {

constexpr const char* kArgs =
    R"({"config":{"width":1920,"height":1080,"framerate":30,"bitrate":"8000k",)"
    R"("fit_mode":"contain","audio_enabled":true,"source_id":"screen:0",)"
    R"("monitor_handle":65537,"crop_x":-4},"rtspUrl":"rtsp://127.0.0.1:8554/live"})";

// About 1 MiB of device records with texts, integers, floats and nesting.
std::string make_document() {
  std::string out = "[";
  for (int i = 0; out.size() < (1u << 20); ++i) {
    if (i > 0) {
      out += ",";
    }
    out += R"({"id":")" + std::to_string(i) + R"(","name":"客厅电视 )" + std::to_string(i) +
           R"(","ip":"127.0.0.)" + std::to_string(i % 250) + R"(","port":27181,"rssi":-)" +
           std::to_string(i % 90) +
           R"(.5,"online":true,"tags":["tv","dlna"],"meta":{"sdk":31,"ratio":0.5625}})";
  }
  return out + "]";
}

const std::string& document() {
  static const std::string doc = make_document();
  return doc;
}

void BM_ParseDocument(benchmark::State& state) {
  for (auto _ : state) {
    auto v = velmora::json::parse(document());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document().size()));
}

void BM_NlohmannParseDocument(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(document());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document().size()));
}

void BM_WriteDocumentCompact(benchmark::State& state) {
  auto v = *velmora::json::parse(document());
  for (auto _ : state) {
    auto text = velmora::json::write_compact(v);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document().size()));
}

void BM_NlohmannWriteDocumentCompact(benchmark::State& state) {
  auto v = nlohmann::json::parse(document());
  for (auto _ : state) {
    auto text = v.dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document().size()));
}

void BM_WriteDocumentPretty(benchmark::State& state) {
  auto v = *velmora::json::parse(document());
  for (auto _ : state) {
    auto text = velmora::json::write_pretty(v);
    benchmark::DoNotOptimize(text);
  }
}

void BM_NlohmannWriteDocumentPretty(benchmark::State& state) {
  auto v = nlohmann::json::parse(document());
  for (auto _ : state) {
    auto text = v.dump(2);
    benchmark::DoNotOptimize(text);
  }
}

void BM_CommandArgument(benchmark::State& state) {
  for (auto _ : state) {
    velmora::json::CommandPayload payload = *velmora::json::parse(kArgs);
    auto config = velmora::json::read_command_arg<Config>("start_mirroring", "config", payload);
    benchmark::DoNotOptimize(config);
  }
}

void BM_NlohmannCommandArgument(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(kArgs);
    Config c;
    const auto& cfg = v.at("config");
    c.width = cfg.at("width").get<std::uint32_t>();
    c.height = cfg.at("height").get<std::uint32_t>();
    c.framerate = cfg.at("framerate").get<std::uint32_t>();
    c.bitrate = cfg.at("bitrate").get<std::string>();
    c.fit_mode = cfg.at("fit_mode").get<std::string>();
    c.audio_enabled = cfg.at("audio_enabled").get<bool>();
    c.source_id = cfg.at("source_id").get<std::string>();
    c.monitor_handle = cfg.at("monitor_handle").get<std::uint64_t>();
    c.crop_x = cfg.at("crop_x").get<std::int32_t>();
    benchmark::DoNotOptimize(c);
  }
}

void BM_RecordFromText(benchmark::State& state) {
  const std::string text = nlohmann::json::parse(kArgs)["config"].dump();
  for (auto _ : state) {
    auto config = velmora::json::from_text<Config>(text);
    benchmark::DoNotOptimize(config);
  }
}

}  // namespace

BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDocumentCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannWriteDocumentCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDocumentPretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannWriteDocumentPretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandArgument);
BENCHMARK(BM_NlohmannCommandArgument);
BENCHMARK(BM_RecordFromText);

BENCHMARK_MAIN();
