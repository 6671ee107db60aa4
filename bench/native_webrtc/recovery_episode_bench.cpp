// A congestion episode on a real sender path: videotestsrc 1280x720 -> x264enc at 2500 kbps ->
// rtph264pay -> rtp_output_queue paced at 1 Mbit/s -> fakesink, the queue's overruns wired to
// the flow-first shedding and the tiered backoff, the monitor ticked every 2 s of real time.
// Reports the times from the first overrun to entry, to the 12 fps caps, to the resync and to
// the exit, and prints the bitrate and encoded frame rate of each tick. A second benchmark
// measures the CPU time of one monitor tick on the same path.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "native_webrtc/bitrate.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/flow_shedding.h"
#include "native_webrtc/keyframe.h"
#include "native_webrtc/monitor.h"
#include "native_webrtc/pacer.h"
#include "native_webrtc/probes.h"
#include "native_webrtc/state.h"
#include "records/records/mirroring.h"

namespace {

using namespace velmora;
using namespace velmora::native_webrtc;
using Clock = std::chrono::steady_clock;

constexpr const char* kSenderPath =
    "videotestsrc is-live=true pattern=snow ! video/x-raw,width=1280,height=720 ! "
    "capsfilter name=capture_rate_caps caps=video/x-raw,framerate=30/1 ! videoconvert ! "
    "videorate drop-only=true name=preencode_videorate ! "
    "capsfilter name=preencode_rate_caps caps=video/x-raw,framerate=30/1 ! "
    "identity name=sender_preenc_probe ! "
    "x264enc name=selected_encoder bitrate=2500 speed-preset=ultrafast tune=zerolatency "
    "key-int-max=60 ! identity name=sender_encoded_probe ! rtph264pay mtu=1200 ! "
    "identity name=sender_rtp_probe ! queue name=rtp_output_queue max-size-buffers=0 "
    "max-size-bytes=0 max-size-time=200000000 leaky=downstream ! fakesink sync=false";

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Overruns {
  NativeWebRTCState* state = nullptr;
  GstElement* pipeline = nullptr;
  std::atomic<bool> seen{false};
  Clock::time_point first{};
  // Streaming thread only.
  Clock::time_point last_backoff{};
};

// The queue signals an overrun for every buffer it leaks; the backoff takes one of them a
// tenth of a second at most.
constexpr auto kBackoffGap = std::chrono::milliseconds(100);

void on_overrun(GstElement* /*queue*/, gpointer data) {
  auto* o = static_cast<Overruns*>(data);
  if (!o->seen.exchange(true)) {
    o->first = Clock::now();
  }
  // As the session's overrun handler: the shedding records the overrun, and one not ignored
  // backs the bitrate off a tier.
  json::Value report = evaluate_flow_first_shedding(*o->state);
  auto now = Clock::now();
  if (!report.value("ignored_during_resync_grace", false) && now - o->last_backoff >= kBackoffGap) {
    o->last_backoff = now;
    (void)apply_tiered_bitrate_backoff(*o->state, o->pipeline, "rtp_queue_overrun");
  }
}

// A sender path as the session builds it, on a state with its config and bitrate group set.
class SenderPath {
public:
  SenderPath() : state_(StateDeps{}) {
    gst_init(nullptr, nullptr);
    records::NativeWebRTCConfig config;
    config.device_id = "bench";
    config.width = 1280;
    config.height = 720;
    config.framerate = 30;
    config.bitrate_kbps = 2500;
    config.capture_backend = "gdi";
    if (auto held = state_.config.lock()) {
      **held = config;
    }
    reset_bitrate_adaptation(state_, 2500, 2500, 1280, 720, 1280, 720, 2500);
    base::GErrorPtr error;
    pipeline_.reset(
        GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(kSenderPath, base::out_ptr(error)))));
    for (const char* label : {"preenc", "encoded", "rtp"}) {
      (void)attach_sender_flow_probe(state_, pipeline_.get(), state_.sender_flow_counters,
                                     std::string("sender_") + label + "_probe", label);
    }
    install_rtp_pacer_probe(pipeline_.get(), 1'000'000.0);
    overruns_.state = &state_;
    overruns_.pipeline = pipeline_.get();
    base::GstPtr<GstElement> queue(
        gst_bin_get_by_name(GST_BIN(pipeline_.get()), "rtp_output_queue"));
    g_signal_connect(queue.get(), "overrun", G_CALLBACK(on_overrun), &overruns_);
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
  }

  ~SenderPath() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

  SenderPath(const SenderPath&) = delete;
  SenderPath& operator=(const SenderPath&) = delete;

  // One monitor tick as the probe task takes it; the thread CPU seconds it took.
  double tick() {
    auto current = take_sender_flow_snapshot(*state_.sender_flow_counters, state_.clock);
    double before = thread_cpu_seconds();
    run_native_webrtc_monitor(state_, pipeline_.get(), current, previous_);
    double spent = thread_cpu_seconds() - before;
    last_report_ = build_sender_counters(current, previous_, state_.clock);
    previous_ = current;
    if (auto held = state_.last_sender_flow_snapshot.lock()) {
      **held = current;
    }
    return spent;
  }

  NativeWebRTCState& state() { return state_; }

  GstElement* pipeline() { return pipeline_.get(); }

  const Overruns& overruns() const { return overruns_; }

  const json::Value& last_report() const { return last_report_; }

private:
  NativeWebRTCState state_;
  base::GstPtr<GstElement> pipeline_;
  Overruns overruns_;
  std::optional<SenderFlowSnapshot> previous_;
  json::Value last_report_;
};

double seconds_since(Clock::time_point from, std::optional<Clock::time_point> to) {
  return to ? std::chrono::duration<double>(*to - from).count() : -1.0;
}

void BM_RecoveryEpisode(benchmark::State& bench) {
  for (auto _ : bench) {
    SenderPath path;
    std::optional<Clock::time_point> entered, reduced, resynced, exited;
    double cpu_total = 0.0;
    int ticks = 0;
    auto next = Clock::now() + std::chrono::seconds(2);
    std::printf(
        "tick  t_s  bitrate_kbps  encoded_kbps  rtp_kbps  encoded_fps  preenc_fps  queue_ms  "
        "phase\n");
    while (ticks < 60 && !(exited && Clock::now() > *exited + std::chrono::seconds(6))) {
      std::this_thread::sleep_until(next);
      next += std::chrono::seconds(2);
      cpu_total += path.tick();
      ++ticks;
      auto now = Clock::now();
      CongestionRecoveryState r;
      if (auto held = path.state().congestion_recovery.lock()) {
        r = **held;
      }
      if (r.active && !entered) {
        entered = now;
      }
      if (r.reduced_framerate_applied && !reduced) {
        reduced = now;
      }
      if (entered && r.active && !r.waiting_for_queue_drain && !resynced) {
        resynced = now;
      }
      if (entered && !r.active && !exited) {
        exited = now;
      }
      base::GstPtr<GstElement> encoder(
          gst_bin_get_by_name(GST_BIN(path.pipeline()), "selected_encoder"));
      base::GstPtr<GstElement> queue(
          gst_bin_get_by_name(GST_BIN(path.pipeline()), "rtp_output_queue"));
      auto kbps = read_numeric_property(G_OBJECT(encoder.get()), "bitrate").value_or(0);
      auto queue_ns =
          read_numeric_property(G_OBJECT(queue.get()), "current-level-time").value_or(0);
      const auto& window = path.last_report()["window"];
      std::printf("%4d %5.1f  %12lld  %12.0f  %8.0f  %11.1f  %10.1f  %8.1f  %s\n", ticks,
                  ticks * 2.0, static_cast<long long>(kbps), window.value("encoded_kbps", 0.0),
                  window.value("rtp_kbps", 0.0), window.value("encoded_fps", 0.0),
                  window.value("preenc_fps", 0.0), static_cast<double>(queue_ns) / 1e6,
                  !r.active ? "idle" : (r.waiting_for_queue_drain ? "draining" : "holding"));
    }
    const auto first = path.overruns().first;
    bench.counters["overrun_to_entry_s"] = seconds_since(first, entered);
    bench.counters["overrun_to_12fps_s"] = seconds_since(first, reduced);
    bench.counters["overrun_to_resync_s"] = seconds_since(first, resynced);
    bench.counters["overrun_to_exit_s"] = seconds_since(first, exited);
    bench.counters["tick_cpu_us_mean"] = 1e6 * cpu_total / ticks;
  }
}

BENCHMARK(BM_RecoveryEpisode)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One tick on the live path (recovery idle): its CPU time.
void BM_MonitorTick(benchmark::State& bench) {
  SenderPath path;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (auto _ : bench) {
    path.tick();
  }
}

BENCHMARK(BM_MonitorTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
