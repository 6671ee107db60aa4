// The receiver's audio path: a phone's AAC frames pushed in real time, behind the video frame
// that anchors them, through the feed thread into the audio pipeline. Reports the pipeline's own
// release-to-sink delay lines (first, last and largest average) and the frames pushed, decoded
// and reaching the sink. Run under the test environment (a sound server).
// VELMORA_BENCH_SECONDS shortens the 60-second run.
#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "bench_support.h"
#include "logging/logging.h"
#include "receiver/gstreamer_pipeline/pipeline.h"
#include "receiver/support/media_streams.h"

namespace {

using namespace velmora;
using namespace velmora::bench;

std::vector<double> all_logged(const std::vector<std::string>& lines, const std::regex& pattern) {
  std::vector<double> values;
  std::smatch match;
  for (const auto& line : lines) {
    if (std::regex_search(line, match, pattern)) {
      values.push_back(std::stod(match[1].str()));
    }
  }
  return values;
}

void BM_AudioReleaseToSink(benchmark::State& state) {
  // 1024 samples at 48 kHz a frame, in whole fifties as the decoder logs every 50th.
  const auto frames = static_cast<int>(bench_duration().count() * 48'000 / 1024 / 50 * 50);
  auto aac = receiver::testing::make_aac_stream({.frames = frames});
  auto h264 = receiver::testing::make_h264_stream({.width = 640, .height = 360, .frames = 1});
  auto built = receiver::build_receiver_pipeline();
  if (!aac || !h264 || h264->empty() || !built) {
    state.SkipWithError("needs gst-launch-1.0, avenc_aac, x264enc and the receiver pipeline");
    return;
  }
  receiver::ReceiverPipeline& pipeline = **built;
  if (auto started = pipeline.start_receiver_pipelines(); !started) {
    state.SkipWithError(("start: " + started.error()).c_str());
    return;
  }
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(20000);
  logging::install_sinks({sink}, spdlog::level::info);

  constexpr std::uint64_t kSenderStartUs = 5'000'000;
  for (auto _ : state) {
    pipeline.push_audio_frame(aac->config, 0, true);
    pipeline.push_video_frame(h264->front().data, kSenderStartUs, true);
    const auto started = Clock::now();
    for (const auto& frame : aac->frames) {
      std::this_thread::sleep_until(started + std::chrono::microseconds(frame.pts_us));
      pipeline.push_audio_frame(frame.data, kSenderStartUs + frame.pts_us, false);
    }
  }
  // The last frames leave the feed thread (290 ms after their arrival) and the decoder.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const auto pushed = pipeline.audio_pushed_count->load();
  const auto reached = pipeline.audio_rendered_count->load();
  (void)pipeline.stop_receiver_pipelines();
  const auto lines = sink->last_formatted();
  logging::install_sinks({}, spdlog::level::info);

  const auto delays =
      all_logged(lines, std::regex(R"(audio path delay \(release→sink\): avg (\d+)ms)"));
  if (delays.empty()) {
    state.SkipWithError("no audio path delay line");
    return;
  }
  state.counters["frames"] = static_cast<double>(aac->frames.size());
  state.counters["pushed"] = static_cast<double>(pushed);
  state.counters["decoded"] =
      last_logged(lines, std::regex(R"(audio frames decoded by GStreamer: (\d+))"));
  state.counters["reached_sink"] = static_cast<double>(reached);
  state.counters["delay_first_ms"] = delays.front();
  state.counters["delay_last_ms"] = delays.back();
  state.counters["delay_max_ms"] = *std::max_element(delays.begin(), delays.end());
}

}  // namespace

BENCHMARK(BM_AudioReleaseToSink)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return velmora::bench::run_benchmarks(argc, argv);
}
