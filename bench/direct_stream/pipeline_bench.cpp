// The direct pipeline's start-up (create and start until the first key frame is queued) and its
// steady CPU cost per captured frame beside gst-launch-1.0 running the same description. Run
// under the test environment (Xvfb; PulseAudio for the audio rows).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <sys/resource.h>

#include "base/process.h"
#include "direct_stream/pipeline.h"
#include "native_webrtc/gst_test_support.h"

namespace {

using namespace velmora;
using namespace velmora::direct_stream;
using Clock = std::chrono::steady_clock;

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) {
    return t.tv_sec + t.tv_usec / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Session {
  boost::asio::io_context io;
  records::MirrorConfig capture;
  VideoFrameReceiver video;
  AudioFrameReceiver audio;
  DirectPipelineOwner pipeline;

  std::string open(std::uint32_t width, std::uint32_t height, bool with_audio) {
    DirectPipelineInputs in;
    in.video = new_video_channel_handle("127.0.0.1", 9);
    video = open_video_queue(in.video, io);
    if (with_audio) {
      in.audio = new_audio_channel_handle("127.0.0.1", 9);
      audio = open_audio_queue(*in.audio, io);
    }
    in.capture = &capture;
    in.width = width;
    in.height = height;
    in.fps = 30;
    in.bitrate_kbps = 4000;
    in.rate_record = new_abr_shared_state(width, height, 30, 4000);
    in.stats = new_session_stats("unknown", with_audio);
    auto built = create_direct_pipeline(std::move(in));
    if (!built) {
      return built.error();
    }
    pipeline = std::move(*built);
    auto started = pipeline->start();
    return started ? std::string() : started.error();
  }

  // Frames taken off the queue until `count` have come (or 20 s passed); the key frames among
  // them are counted in `keys`.
  std::size_t take(std::size_t count, std::size_t* keys = nullptr) {
    std::size_t taken = 0;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (taken < count && Clock::now() < until) {
      if (auto frame = video.try_receive()) {
        ++taken;
        if (keys != nullptr && frame->keyframe) {
          ++*keys;
        }
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      while (audio.try_receive()) {
      }
    }
    return taken;
  }

  ~Session() {
    if (pipeline) {
      (void)pipeline->stop();
    }
  }
};

bool gstreamer_ready() {
  static const bool ready = testing::start_sender_gstreamer();
  return ready;
}

// Args: width, height, audio (0 or 1). One repetition is one cold session in a warm process.
void BM_StartToFirstKeyFrame(benchmark::State& state) {
  if (!gstreamer_ready()) {
    state.SkipWithError("GStreamer did not start");
    return;
  }
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const bool with_audio = state.range(2) != 0;
  static bool warmed = false;
  if (!warmed) {
    Session warm;
    warm.open(width, height, with_audio);
    warm.take(1);
    warmed = true;
  }
  for (auto _ : state) {
    Session session;
    const auto begin = Clock::now();
    if (auto failed = session.open(width, height, with_audio); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    std::size_t keys = 0;
    while (keys == 0 && session.take(1, &keys) == 1) {
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    if (keys == 0) {
      state.SkipWithError("no key frame");
      return;
    }
  }
}

double percentile(const std::vector<double>& values, double p) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

BENCHMARK(BM_StartToFirstKeyFrame)
    ->ArgsProduct({{1280}, {720}, {0, 1}})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.50); })
    ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); })
    ->ReportAggregatesOnly(true);

// The video description as gst-launch-1.0 can run it: the capture stand-in's inner ximagesrc
// and a fakesink in place of the appsink.
std::string bare_description(std::uint32_t width, std::uint32_t height, int buffers) {
  records::MirrorConfig capture;
  DirectDescriptionRequest request;
  request.capture = &capture;
  request.width = width;
  request.height = height;
  request.fps = 30;
  request.bitrate_kbps = 4000;
  auto composed = compose_direct_description(request, default_pipeline_host());
  if (!composed) {
    return {};
  }
  std::string text = composed->text;
  const std::string source = "gdiscreencapsrc monitor=0 do-timestamp=true cursor=true";
  text.replace(text.find(source), source.size(),
               "ximagesrc use-damage=false show-pointer=true do-timestamp=true num-buffers=" +
                   std::to_string(buffers));
  const std::string sink = "appsink name=video_sink sync=false async=false drop=true max-buffers=3";
  text.replace(text.find(sink), sink.size(), "fakesink sync=false async=false");
  return text;
}

double gst_launch_cpu(const std::string& description) {
  // gst-launch-1.0 joins its arguments with spaces again; the caps carry no spaces.
  base::ProcessSpec launch;
  launch.argv = {"gst-launch-1.0", "-q"};
  std::size_t pos = 0;
  while (pos < description.size()) {
    const auto end = std::min(description.find(' ', pos), description.size());
    if (end > pos) {
      launch.argv.push_back(description.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  launch.stdout_mode = base::Stdio::null;
  launch.stderr_mode = base::Stdio::null;
  const double before = cpu_seconds(RUSAGE_CHILDREN);
  auto child = base::Process::spawn(launch);
  if (!child || !child->wait_for(std::chrono::seconds(120))) {
    return -1;
  }
  return cpu_seconds(RUSAGE_CHILDREN) - before;
}

// Args: width, height. Steady CPU per frame, the start-up left out: ours between the 30th
// and the 30+N-th queued frame, gst-launch's as the difference of a 30- and a 30+N-buffer run.
void BM_CpuPerFrame(benchmark::State& state) {
  if (!gstreamer_ready()) {
    state.SkipWithError("GStreamer did not start");
    return;
  }
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  constexpr int kFrames = 300;
  double ours = 0;
  double bare = 0;
  for (auto _ : state) {
    {
      Session session;
      if (auto failed = session.open(width, height, false); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
      }
      session.take(30);
      const double before = cpu_seconds(RUSAGE_SELF);
      const auto got = session.take(kFrames);
      ours = (cpu_seconds(RUSAGE_SELF) - before) / static_cast<double>(got);
    }
    // The one monitor of the test display is the whole screen, as the stand-in captures it.
    const double short_run = gst_launch_cpu(bare_description(width, height, 30));
    const double long_run = gst_launch_cpu(bare_description(width, height, 30 + kFrames));
    bare = (long_run - short_run) / kFrames;
  }
  state.counters["ours_cpu_ms_per_frame"] = ours * 1000;
  state.counters["gst_launch_cpu_ms_per_frame"] = bare * 1000;
  state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}

BENCHMARK(BM_CpuPerFrame)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
