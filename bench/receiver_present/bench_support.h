// Shared pieces of the presenter benchmarks: the two test streams (encoded once per run with
// gst-launch-1.0 into a private temporary folder), the test window, timing figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include "base/process.h"
#include "fakes/temp_folder.h"
#include "platform/window_surface/gdi_test_window.h"

namespace velmora::bench {

using Clock = std::chrono::steady_clock;

struct StreamCase {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  int fps;
};

inline constexpr StreamCase kLandscape1080p60{"1080p60", 1920, 1080, 60};
inline constexpr StreamCase kPortrait1440x3200{"1440x3200p60", 1440, 3200, 60};

// A child with its output thrown away.
inline base::ProcessSpec quiet(std::vector<std::string> argv) {
  base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = base::Stdio::null;
  launch.stderr_mode = base::Stdio::null;
  return launch;
}

inline std::chrono::seconds bench_duration() {
  const char* value = std::getenv("VELMORA_BENCH_SECONDS");
  return std::chrono::seconds(value != nullptr ? std::max(1, std::atoi(value)) : 60);
}

inline int stream_frames(const StreamCase& stream) {
  return static_cast<int>(bench_duration().count()) * stream.fps;
}

// Removed with the streams when the program ends.
inline const std::filesystem::path& stream_folder() {
  static const testing::TempFolder folder;
  return folder.path();
}

// The H.264 byte stream of `stream` (access units, a key frame every 2 s), made on first use;
// empty when it cannot be made. 4:2:0 in 8 bits, as a phone's or a computer's encoder sends it:
// left to videotestsrc's first format, x264enc wrote High 4:4:4 Predictive in 10 bits.
inline std::string encoded_stream(const StreamCase& stream) {
  static std::map<std::string, std::string> made;
  if (auto it = made.find(stream.name); it != made.end()) {
    return it->second;
  }
  const std::string file = (stream_folder() / (std::string(stream.name) + ".h264")).string();
  const std::string caps = "video/x-raw,format=I420,width=" + std::to_string(stream.width) +
                           ",height=" + std::to_string(stream.height) +
                           ",framerate=" + std::to_string(stream.fps) + "/1";
  auto done = base::run(quiet({"gst-launch-1.0",
                               "-q",
                               "videotestsrc",
                               "num-buffers=" + std::to_string(stream_frames(stream)),
                               "horizontal-speed=4",
                               "!",
                               caps,
                               "!",
                               "x264enc",
                               "tune=zerolatency",
                               "speed-preset=ultrafast",
                               "bitrate=12000",
                               "key-int-max=120",
                               "!",
                               "h264parse",
                               "!",
                               "video/x-h264,stream-format=byte-stream,alignment=au",
                               "!",
                               "filesink",
                               "location=" + file}));
  std::string result = done && done->status.shell_code() == 0 ? file : std::string();
  made[stream.name] = result;
  return result;
}

inline double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) {
    return t.tv_sec + t.tv_usec / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// The resident size now (VmRSS), in MiB; the peak above also holds what the bench's own
// decoding took before the measured loop.
inline double current_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

inline double percentile(std::vector<double> values, double q) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

using BenchWindow = window_surface::testing::GdiTestWindow;

// The last number a log line matching `pattern` (one capture group) carried; 0 when none.
inline double last_logged(const std::vector<std::string>& lines, const std::regex& pattern) {
  double value = 0;
  std::smatch match;
  for (const auto& line : lines) {
    if (std::regex_search(line, match, pattern)) {
      value = std::stod(match[1].str());
    }
  }
  return value;
}

inline double sum_logged(const std::vector<std::string>& lines, const std::regex& pattern) {
  double total = 0;
  std::smatch match;
  for (const auto& line : lines) {
    if (std::regex_search(line, match, pattern)) {
      total += std::stod(match[1].str());
    }
  }
  return total;
}

// What the pipeline's own log lines (`lines`) and the process say of a presenting run of `wall`
// seconds that took `cpu` seconds: presented fps, skipped and dropped frames, CPU and memory.
inline void report_presenting(benchmark::State& state,
                              const std::vector<std::string>& lines,
                              double wall,
                              double cpu,
                              double rss) {
  const double rendered =
      last_logged(lines, std::regex(R"(video frames rendered to embedded window: (\d+))"));
  state.counters["presented_fps"] = rendered / wall;
  state.counters["skipped"] =
      last_logged(lines, std::regex(R"(skipped on catch-up\): \+\d+ \(total (\d+)\))"));
  state.counters["queue_dropped"] =
      sum_logged(lines, std::regex(R"(present queue overflow, dropped (\d+) frames)"));
  state.counters["cpu_pct"] = 100.0 * cpu / wall;
  state.counters["rss_mb"] = rss;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

// gst-launch-1.0 decoding the same stream to BGRA as fast as it can: its frames per second
// and CPU, as the decoder's own ceiling.
inline void gst_launch_baseline(benchmark::State& state, const StreamCase& stream) {
  const std::string file = encoded_stream(stream);
  for (auto _ : state) {
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    auto done = base::run(quiet({"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!",
                                 "h264parse", "!", "avdec_h264", "!", "videoconvert", "!",
                                 "video/x-raw,format=BGRA", "!", "fakesink", "sync=false"}));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!done || done->status.shell_code() != 0) {
      state.SkipWithError("gst-launch-1.0 failed");
      return;
    }
    state.counters["decoded_fps"] = stream_frames(stream) / wall;
    state.counters["cpu_pct"] = 100.0 * (cpu_seconds(RUSAGE_CHILDREN) - cpu_before) / wall;
  }
}

// The benchmarks' main: GStreamer first, then Google Benchmark.
inline int run_benchmarks(int argc, char** argv) {
  gst_init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace velmora::bench
