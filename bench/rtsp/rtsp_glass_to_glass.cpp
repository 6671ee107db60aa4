// Glass-to-glass latency and CPU of RTSP mirroring at 720p30: our road (the in-process
// GStreamer sender publishing to the MediaServer stand-in) beside a bare gst-rtsp-server launch
// pipeline with the same capture and x264enc settings. Both are played the same way (rtspsrc,
// avdec_h264) on a private Xvfb whose window paints the monotonic clock as a QR code; the player
// reads it back from each decoded frame (zbar). Runs in a network namespace of its own (root).
//
// Counters: p50_ms, p95_ms and min_ms (paint-to-decode latency), cpu_per_s (CPU seconds of this
// process and the media server per streamed second), frames (codes read), join_ms (a second
// player's start to its first code read, the stream running; -1: none within 10 s).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <sched.h>
#include <time.h>

#include "app/managed_states.h"
#include "base/gst_ptr.h"
#include "base/process.h"
#include "fakes/fake_host_query.h"
#include "fakes/private_pulse.h"
#include "fakes/private_xvfb.h"
#include "fakes/temp_folder.h"
#include "gst_runtime/startup.h"
#include "platform/capture/capture.h"
#include "platform/gst_elements/gst_elements.h"
#include "rtsp/capture_path.h"
#include "rtsp/gst_sender/pipeline_description.h"
#include "rtsp/host.h"
#include "rtsp/start.h"

namespace velmora::rtsp {
namespace {

using namespace std::chrono_literals;

constexpr auto kStreamed = 10s;
constexpr auto kWarmUp = 2s;
constexpr auto kJoinLimit = 10s;
constexpr const char* kRoadUrl = "rtsp://127.0.0.1:8554/live/glass";
constexpr const char* kBareUrl = "rtsp://127.0.0.1:8556/glass";
// An Intel adapter with a virtual display: the GDI capture route, the one Linux can back.
constexpr const char* kHighRiskGpu =
    R"([{"AdapterCompatibility":"Intel Corporation","Name":"Intel UHD"},)"
    R"({"Name":"IddSampleDriver Device"}])";

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// CPU seconds (user and system) of a process so far; 0 when it is gone.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) {
    fields >> skip;
  }
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<pid_t> children_named(const std::string& comm) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    pid_t ppid = 0;
    if (stat >> pid >> name >> state >> ppid && ppid == ::getpid() && name == "(" + comm + ")") {
      out.push_back(std::stoi(pid));
    }
  }
  return out;
}

double cpu_now(const std::vector<pid_t>& extra) {
  double total = cpu_seconds(::getpid());
  for (pid_t p : extra) {
    total += cpu_seconds(p);
  }
  return total;
}

// A window that shows the monotonic clock as a QR code, repainted at 60 fps: debugqroverlay
// writes each frame's timestamp, and the pipeline runs on the monotonic system clock, so base
// time plus timestamp is the clock at paint time. Small, so that the X server keeps up with it
// beside the captures of the screen.
class ClockWindow {
public:
  ClockWindow() {
    GError* error = nullptr;
    pipeline_.reset(gst_parse_launch(
        "videotestsrc pattern=white is-live=true ! "
        "video/x-raw,width=400,height=400,framerate=60/1 "
        "! debugqroverlay pixel-size=6 x=50 y=50 qrcode-error-correction=1 ! videoconvert "
        "! ximagesink sync=false",
        &error));
    if (error != nullptr) {
      g_error_free(error);
      return;
    }
    base::GstPtr<GstClock> clock(gst_system_clock_obtain());
    g_object_set(clock.get(), "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
    gst_pipeline_use_clock(GST_PIPELINE(pipeline_.get()), clock.get());
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    gst_element_get_state(pipeline_.get(), nullptr, nullptr, 5 * GST_SECOND);
    base_time_ = static_cast<std::int64_t>(gst_element_get_base_time(pipeline_.get()));
  }

  ~ClockWindow() {
    if (pipeline_) {
      gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
  }

  bool ok() const { return pipeline_ != nullptr; }

  std::int64_t base_time() const { return base_time_; }

private:
  base::GstPtr<GstElement> pipeline_;
  std::int64_t base_time_ = 0;
};

// Plays an RTSP address and records, for each decoded code, how old the painted clock was.
class Player {
public:
  Player(const std::string& url, std::int64_t painter_base_time)
      : base_time_(painter_base_time), started_ns_(monotonic_ns()) {
    GError* error = nullptr;
    pipeline_.reset(gst_parse_launch(("rtspsrc location=" + url +
                                      " latency=0 protocols=tcp ! rtph264depay ! avdec_h264 "
                                      "! queue max-size-buffers=1 leaky=downstream "
                                      "! videoconvert ! zbar cache=false ! fakesink sync=false")
                                         .c_str(),
                                     &error));
    if (error != nullptr) {
      g_error_free(error);
      return;
    }
    base::GstBusPtr bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus*, GstMessage* message, gpointer self) -> GstBusSyncReply {
          static_cast<Player*>(self)->on_message(message);
          return GST_BUS_DROP;
        },
        this, nullptr);
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
  }

  ~Player() {
    if (pipeline_) {
      gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
  }

  bool ok() const { return pipeline_ != nullptr; }

  void start_recording() { recording_ = true; }

  // From the player's start to its first code read; nothing while none has been.
  std::optional<double> first_code_ms() const {
    const std::int64_t first = first_code_ns_.load();
    if (first == 0) {
      return std::nullopt;
    }
    return static_cast<double>(first - started_ns_) / 1e6;
  }

  std::vector<double> latencies_ms() {
    std::lock_guard lock(mutex_);
    return latencies_;
  }

private:
  void on_message(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT) {
      return;
    }
    const GstStructure* s = gst_message_get_structure(message);
    if (s == nullptr || !gst_structure_has_name(s, "barcode")) {
      return;
    }
    const char* symbol = gst_structure_get_string(s, "symbol");
    if (symbol == nullptr) {
      return;
    }
    const std::int64_t now = monotonic_ns();
    const char* field = std::strstr(symbol, "\"TIMESTAMP\":");
    if (field == nullptr) {
      return;
    }
    field += std::strlen("\"TIMESTAMP\":");
    char* end = nullptr;
    const long long timestamp = std::strtoll(field, &end, 10);
    const std::int64_t painted = base_time_ + timestamp;
    if (end == field || timestamp < 0 || painted > now) {
      return;
    }
    std::int64_t none = 0;
    first_code_ns_.compare_exchange_strong(none, now);
    if (!recording_) {
      return;
    }
    std::lock_guard lock(mutex_);
    latencies_.push_back(static_cast<double>(now - painted) / 1e6);
  }

  base::GstPtr<GstElement> pipeline_;
  std::int64_t base_time_;
  std::int64_t started_ns_;
  std::atomic<std::int64_t> first_code_ns_{0};
  std::atomic<bool> recording_{false};
  std::mutex mutex_;
  std::vector<double> latencies_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

records::MirrorConfig glass_config() {
  records::MirrorConfig config;
  config.width = 1280;
  config.height = 720;
  config.framerate = 30;
  config.bitrate = "6000k";
  config.fit_mode = "fill";
  // The top left 1280x720 of the screen, where the clock window opens: captured 1:1.
  config.crop_x = 0;
  config.crop_y = 0;
  config.crop_w = 1280;
  config.crop_h = 720;
  return config;
}

// What both runs share: the namespace, the display, GStreamer and the clock window.
class Stage {
public:
  static Stage& get() {
    static Stage stage;
    return stage;
  }

  std::string error;

  std::int64_t painter_base_time() const { return window_ ? window_->base_time() : 0; }

private:
  Stage() {
    if (::unshare(CLONE_NEWNET) != 0) {
      error = "no network namespace of our own (needs root)";
      return;
    }
    base::ProcessSpec lo_up;
    lo_up.argv = {"ip", "link", "set", "lo", "up"};
    if (auto up = base::run(lo_up, 10s); !up || up->status.shell_code() != 0) {
      error = "loopback would not come up";
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    bool missing = false;
    xvfb_ = testing::PrivateXvfb::start(error, missing);
    if (!xvfb_) {
      return;
    }
    error.clear();
    if (auto pulse = testing::PrivatePulse::start()) {
      pulse_ = std::move(*pulse);
      pulse_->use_in_this_process();
    }
    testing::install_fake_host(kHighRiskGpu);
    if (auto init = gst::init_gstreamer_once(); !init) {
      error = init.error();
      return;
    }
    gst_elements::register_stand_in_elements();
    window_ = std::make_unique<ClockWindow>();
    if (!window_->ok()) {
      error = "the clock window did not start";
    }
  }

  std::unique_ptr<testing::PrivateXvfb> xvfb_;
  std::unique_ptr<testing::PrivatePulse> pulse_;
  std::unique_ptr<ClockWindow> window_;
};

// Plays `url` for the warm-up and the measured time; sets the benchmark's counters.
void measure(benchmark::State& state, const std::string& url, const std::string& server_comm) {
  Player player(url, Stage::get().painter_base_time());
  if (!player.ok()) {
    state.SkipWithError("the player did not start");
    return;
  }
  std::this_thread::sleep_for(kWarmUp);
  const auto servers = server_comm.empty() ? std::vector<pid_t>{} : children_named(server_comm);
  const double cpu_before = cpu_now(servers);
  const auto wall_before = std::chrono::steady_clock::now();
  player.start_recording();
  std::this_thread::sleep_for(kStreamed);
  const double cpu = cpu_now(servers) - cpu_before;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  const auto latencies = player.latencies_ms();
  if (latencies.empty()) {
    state.SkipWithError("no code was read from the decoded frames");
    return;
  }
  state.counters["p50_ms"] = percentile(latencies, 0.5);
  state.counters["p95_ms"] = percentile(latencies, 0.95);
  state.counters["min_ms"] = percentile(latencies, 0);
  state.counters["cpu_per_s"] = cpu / wall;
  state.counters["frames"] = static_cast<double>(latencies.size());
  // A second player joins the running stream: how long until it shows a picture.
  Player joiner(url, Stage::get().painter_base_time());
  const auto give_up = std::chrono::steady_clock::now() + kJoinLimit;
  while (joiner.ok() && !joiner.first_code_ms() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  state.counters["join_ms"] = joiner.first_code_ms().value_or(-1);
}

void BM_RoadGlassToGlass(benchmark::State& state) {
  Stage& stage = Stage::get();
  if (!stage.error.empty()) {
    state.SkipWithError(stage.error.c_str());
    return;
  }
  testing::TempFolder data;
  app::StreamingState streaming;
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  boost::asio::thread_pool blocking(4);
  RtspHost host;
  host.state = &streaming;
  host.io = &io;
  host.blocking = &blocking;
  const std::filesystem::path programs = VELMORA_MEDIA_SERVER_DIR;
  host.paths.resource_dir = [programs] {
    return PathResult(programs);
  };
  host.paths.child_program_dir = [programs] {
    return PathResult(programs);
  };
  host.paths.app_data_dir = [&data] {
    return PathResult(data.path());
  };
  host.paths.log_dir = [&data] {
    return PathResult(data.path() / "logs");
  };
  host.media_server_secret = "glass-to-glass-bench-secret";
  std::thread runner([&io] { io.run(); });
  auto run = [&io](boost::asio::awaitable<Outcome> task) {
    return boost::asio::co_spawn(io, std::move(task), boost::asio::use_future).get();
  };
  for (auto _ : state) {
    if (auto started = run(start_rtsp_sender(host, kRoadUrl, glass_config())); !started) {
      state.SkipWithError(started.error().c_str());
      break;
    }
    measure(state, kRoadUrl, "MediaServer");
    (void)run(stop_rtsp_sender(host));
  }
  work.reset();
  runner.join();
  blocking.join();
}

void BM_BareServerGlassToGlass(benchmark::State& state) {
  Stage& stage = Stage::get();
  if (!stage.error.empty()) {
    state.SkipWithError(stage.error.c_str());
    return;
  }
  // The sender's own launch text up to its parser, then a payloader instead of the client sink.
  const records::MirrorConfig config = glass_config();
  const auto plans = choose_window_capture_path(config, list_monitor_entries(), true, true);
  auto screens = capture::make_capture();
  const std::string sender = build_windows_rtsp_pipeline(
      kRoadUrl, config, WindowsVideoEncoder::x264enc, std::nullopt, plans.front(), *screens);
  const auto parser = sender.find("! h264parse");
  if (parser == std::string::npos) {
    state.SkipWithError("the sender's launch text has no h264parse");
    return;
  }
  const std::string launch = "( " + sender.substr(0, parser) +
                             "! h264parse config-interval=-1 ! rtph264pay name=pay0 pt=96 "
                             "config-interval=-1 )";
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, "127.0.0.1");
  gst_rtsp_server_set_service(server, "8556");
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, launch.c_str());
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  gst_rtsp_mount_points_add_factory(mounts, "/glass", factory);
  g_object_unref(mounts);
  const guint source = gst_rtsp_server_attach(server, context);
  std::thread serving([loop] { g_main_loop_run(loop); });
  for (auto _ : state) {
    measure(state, kBareUrl, "");
  }
  g_main_loop_quit(loop);
  serving.join();
  GSource* attached = g_main_context_find_source_by_id(context, source);
  if (attached != nullptr) {
    g_source_destroy(attached);
  }
  g_object_unref(server);
  g_main_loop_unref(loop);
  g_main_context_unref(context);
}

BENCHMARK(BM_RoadGlassToGlass)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_BareServerGlassToGlass)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace velmora::rtsp

BENCHMARK_MAIN();
