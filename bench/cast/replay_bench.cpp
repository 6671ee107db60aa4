// The cast engine's realtime path at 1080p60: the receiver library replays a recorded stream as
// an AirPlay session into the program's AmbrelinkBackend, whose pipeline presents into a
// 1280x720 Xvfb window; in turn with it, the bare GStreamer pipeline decoding the same stream,
// paced on its time stamps, presenting into the same window through ximagesink. Frames that
// reach the window are counted by the X server's damage reports for both, and fps is taken
// over the stream's own duration. Beside them gst-launch-1.0 decodes the stream unpaced, as the
// decoder's ceiling. Run under the test environment (DISPLAY, a sound server for the audio
// pipeline the session also starts). VELMORA_BENCH_SECONDS shortens the 60 s stream and
// VELMORA_BENCH_ROUNDS sets the rounds of the pair (3).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/video/videooverlay.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/gobject_ptr.h"
#include "base/gst_ptr.h"
#include "cast/replay_engine.h"
#include "logging/logging.h"
#include "receiver_present/bench_support.h"

namespace {

using namespace velmora;
using namespace velmora::bench;
using nlohmann::json;

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;

// Frames put into a window: damage rectangles that cover it whole, on a connection of its own.
// One per frame from the receiver's presenter and from ximagesink alike.
class PresentCounter {
public:
  PresentCounter(std::uint64_t window, int width, int height) : width_(width), height_(height) {
    const char* name = std::getenv("DISPLAY");
    display_ = name != nullptr ? XOpenDisplay(name) : nullptr;
    int error_base = 0;
    if (display_ == nullptr || XDamageQueryExtension(display_, &event_base_, &error_base) == 0) {
      return;
    }
    damage_ = XDamageCreate(display_, static_cast<Window>(window), XDamageReportRawRectangles);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }

  ~PresentCounter() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    if (display_ != nullptr) {
      if (damage_ != 0) {
        XDamageDestroy(display_, damage_);
      }
      XCloseDisplay(display_);
    }
  }

  PresentCounter(const PresentCounter&) = delete;
  PresentCounter& operator=(const PresentCounter&) = delete;

  bool is_counting() const { return thread_.joinable(); }

  std::uint64_t count() const { return count_.load(); }

private:
  void run() {
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    while (!stop_) {
      poll(&fd, 1, 20);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != event_base_ + XDamageNotify) {
          continue;
        }
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        if (damage.area.width >= width_ && damage.area.height >= height_) {
          count_.fetch_add(1);
        }
      }
    }
  }

  const int width_;
  const int height_;
  Display* display_ = nullptr;
  int event_base_ = 0;
  Damage damage_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> count_{0};
  std::thread thread_;
};

// Waits until `counter` has not moved for `quiet`, at most `limit`: the last frames leave the
// decoder and the present tick.
void wait_until_settled(const PresentCounter& counter,
                        std::chrono::milliseconds quiet,
                        std::chrono::seconds limit) {
  const auto give_up = Clock::now() + limit;
  std::uint64_t seen = counter.count();
  auto moved = Clock::now();
  while (Clock::now() < give_up && Clock::now() - moved < quiet) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (const std::uint64_t now = counter.count(); now != seen) {
      seen = now;
      moved = Clock::now();
    }
  }
}

struct Round {
  double presented = 0;
  double cpu_seconds = 0;
};

struct ReplayRound : Round {
  double decoded = 0;
  json replay;  // the library's last status of the replay
};

std::expected<ReplayRound, std::string>
replay_round(cast::ambrelink::AmbrelinkBackend& engine,
             const std::shared_ptr<receiver::ReceiverPipeline>& pipeline,
             const BenchWindow& window,
             const std::string& fixture,
             const StreamCase& stream) {
  PresentCounter counter(window.id(), kWindowWidth, kWindowHeight);
  if (!counter.is_counting()) {
    return std::unexpected(std::string("needs the X server's DAMAGE extension"));
  }
  const auto decoded_before = pipeline ? pipeline->decoded_video_count->load() : 0;
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  json replay = library({{"op", "replay"},
                         {"instance", "airplay"},
                         {"fixture", fixture},
                         {"fps", stream.fps},
                         {"stop_at_end", false}});
  if (replay.value("ok", false) != true) {
    return std::unexpected("replay: " + replay.dump());
  }
  engine.bind_video_target(window.id(), kWindowWidth, kWindowHeight);
  json status;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = library({{"op", "replay_status"}, {"instance", "airplay"}});
  } while (status["replay"].value("running", false));
  wait_until_settled(counter, std::chrono::milliseconds(700), std::chrono::seconds(10));
  ReplayRound round;
  round.cpu_seconds = cpu_seconds(RUSAGE_SELF) - cpu_before;
  round.presented = static_cast<double>(counter.count());
  // The engine builds its pipeline with the first session.
  round.decoded =
      pipeline ? static_cast<double>(pipeline->decoded_video_count->load() - decoded_before) : 0;
  round.replay = library({{"op", "replay_stop"}, {"instance", "airplay"}})["replay"];
  return round;
}

// The same decode, conversion to 32-bit RGB and scaling to the window's size as the receiver's,
// paced on the stream's time stamps by the sink, drawn into the same window.
std::expected<Round, std::string> bare_round(const BenchWindow& window, const std::string& file) {
  const std::string description =
      "filesrc location=" + file +
      " ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=BGRx ! videoscale ! "
      "video/x-raw,width=" +
      std::to_string(kWindowWidth) + ",height=" + std::to_string(kWindowHeight) +
      " ! ximagesink name=out sync=true";
  base::GErrorPtr error;
  GstElement* parsed = gst_parse_launch(description.c_str(), base::out_ptr(error));
  base::GstPtr<GstElement> bare(parsed != nullptr ? GST_ELEMENT(gst_object_ref_sink(parsed))
                                                  : nullptr);
  if (!bare || error) {
    return std::unexpected(std::string("bare pipeline: ") + (error ? error->message : "not built"));
  }
  base::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(bare.get()), "out"));
  gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink.get()), window.id());
  PresentCounter counter(window.id(), kWindowWidth, kWindowHeight);
  if (!counter.is_counting()) {
    return std::unexpected(std::string("needs the X server's DAMAGE extension"));
  }
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  gst_element_set_state(bare.get(), GST_STATE_PLAYING);
  base::GstBusPtr bus(gst_element_get_bus(bare.get()));
  const auto limit = 2 * bench_duration() + std::chrono::seconds(30);
  base::GstMessagePtr end(gst_bus_timed_pop_filtered(
      bus.get(), std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count(),
      static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  wait_until_settled(counter, std::chrono::milliseconds(300), std::chrono::seconds(2));
  Round round;
  round.cpu_seconds = cpu_seconds(RUSAGE_SELF) - cpu_before;
  round.presented = static_cast<double>(counter.count());
  gst_element_set_state(bare.get(), GST_STATE_NULL);
  if (!end || GST_MESSAGE_TYPE(end.get()) != GST_MESSAGE_EOS) {
    return std::unexpected(std::string("bare pipeline did not reach its end"));
  }
  return round;
}

int bench_rounds() {
  const char* value = std::getenv("VELMORA_BENCH_ROUNDS");
  return value != nullptr ? std::max(1, std::atoi(value)) : 3;
}

double load_average() {
  std::ifstream file("/proc/loadavg");
  double one_minute = 0;
  file >> one_minute;
  return one_minute;
}

double median(const std::vector<double>& values) {
  return percentile(values, 0.5);
}

// Each round replays the stream through the engine, then plays it through the bare pipeline.
void replay_beside_bare(benchmark::State& state, const StreamCase& stream) {
  const std::string fixture = encoded_stream(stream);
  BenchWindow window(kWindowWidth, kWindowHeight);
  std::shared_ptr<receiver::ReceiverPipeline> pipeline;
  auto engine = make_replay_engine(pipeline);
  if (fixture.empty() || window.id() == 0) {
    state.SkipWithError("needs DISPLAY, gst-launch-1.0 and x264enc");
    return;
  }
  if (auto started = engine->start_cast_instances(); !started) {
    state.SkipWithError(("start: " + started.error()).c_str());
    return;
  }
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200000);
  logging::install_sinks({sink}, spdlog::level::info);

  const double frames = stream_frames(stream);
  const double seconds = frames / stream.fps;
  std::vector<double> presented_fps, bare_fps, ratio, cpu_ms, bare_cpu_ms, undecoded, loads;
  double callback_p99_us = 0;
  double late = 0;
  double refused = 0;
  for (auto _ : state) {
    for (int i = 0; i < bench_rounds() && !state.error_occurred(); ++i) {
      loads.push_back(load_average());
      auto replayed = replay_round(*engine, pipeline, window, fixture, stream);
      if (!replayed) {
        state.SkipWithError(replayed.error().c_str());
        break;
      }
      auto bare = bare_round(window, fixture);
      if (!bare) {
        state.SkipWithError(bare.error().c_str());
        break;
      }
      presented_fps.push_back(replayed->presented / seconds);
      bare_fps.push_back(bare->presented / seconds);
      ratio.push_back(bare->presented > 0 ? replayed->presented / bare->presented : 0);
      cpu_ms.push_back(1000 * replayed->cpu_seconds / std::max(1.0, replayed->presented));
      bare_cpu_ms.push_back(1000 * bare->cpu_seconds / std::max(1.0, bare->presented));
      undecoded.push_back(frames - replayed->decoded);
      callback_p99_us = std::max(callback_p99_us, replayed->replay.value("callback_p99_us", 0.0));
      late += replayed->replay.value("frames_late", 0.0);
      refused += replayed->replay.value("frames_refused", 0.0);
      std::fprintf(stderr,
                   "round %d (load %.1f): presented %.1f fps, %.1f ms CPU a frame; bare %.1f "
                   "fps, %.1f ms CPU a frame; %.0f undecoded\n",
                   i + 1, loads.back(), presented_fps.back(), cpu_ms.back(), bare_fps.back(),
                   bare_cpu_ms.back(), undecoded.back());
    }
  }
  (void)engine->stop_cast_instances(cast::ambrelink::kReleaseTimeoutMs);
  const auto lines = sink->last_formatted();
  logging::install_sinks({}, spdlog::level::info);
  if (state.error_occurred()) {
    return;
  }
  state.counters["presented_fps"] = median(presented_fps);
  state.counters["presented_fps_min"] = *std::ranges::min_element(presented_fps);
  state.counters["bare_fps"] = median(bare_fps);
  state.counters["vs_bare"] = median(ratio);
  state.counters["vs_bare_min"] = *std::ranges::min_element(ratio);
  state.counters["cpu_ms_per_frame"] = median(cpu_ms);
  state.counters["bare_cpu_ms_per_frame"] = median(bare_cpu_ms);
  state.counters["undecoded"] = median(undecoded);
  state.counters["load_1min"] = median(loads);
  state.counters["callback_p99_us"] = callback_p99_us;
  state.counters["late"] = late;
  state.counters["refused"] = refused;
  state.counters["skipped"] =
      sum_logged(lines, std::regex(R"(skipped on catch-up\): \+(\d+) \(total)"));
  state.counters["queue_dropped"] =
      sum_logged(lines, std::regex(R"(present queue overflow, dropped (\d+) frames)"));
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_AmbrelinkReplayBesideBare_1080p60(benchmark::State& state) {
  replay_beside_bare(state, kLandscape1080p60);
}

void BM_GstLaunchDecode_1080p60(benchmark::State& state) {
  gst_launch_baseline(state, kLandscape1080p60);
}

}  // namespace

BENCHMARK(BM_AmbrelinkReplayBesideBare_1080p60)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_GstLaunchDecode_1080p60)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return velmora::bench::run_benchmarks(argc, argv);
}
