// Glass to glass on the phone receiver road: the painted clock code captured and encoded by a
// live phone (velmora_glass_phone, in namespace "tv") as the scripted phone's media is made, sent
// over the receiver's own protocol to the receiver (the whole back end through the harness, with
// its GTK shell, in "pc"), decoded and presented in its window; beside it, interleaved, the same
// phone's units to a gst-launch decoder presenting into a window of the same size. The far side
// is the window: the reader captures the region of the picture that holds the code from the
// presenting window itself and reads each capture, so what is measured is what the screen shows.
//
// Two X screens: the painter's (DISPLAY, the test display) is the phone's, and one of the
// benchmark's own the receiver's. On one screen the receiver's full-screen window would cover
// the painted code the phone captures, and the phone would capture the receiver's own picture.
//
//   velmora_receiver_glass_bench [--rounds=N] [--seconds=S] [--warm-up=S] [--fps=30,60]
//                                [--bitrate=KBPS] [--work-dir=DIR] [--bare-decoder=TEXT]
//                                [--receiver-latency-log=PATH]
// --receiver-latency-log runs GStreamer's latency tracer (each element's delay) in the receiver
// and writes it to PATH. After each of the receiver's runs its CPU by thread is printed: the
// decoder's streaming thread (with libav's threads, which take its name) against the present
// thread.
// Needs the test display (DISPLAY, 1920x1080) and root for the namespaces: run it through vtest.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "fakes/private_xvfb.h"
#include "glass/child_lines.h"
#include "glass/frame_log.h"
#include "glass/harness_client.h"
#include "glass/road_bench.h"
#include "glass/runner.h"
#include "support/netns.h"

// After GoogleTest (in the Xvfb helper), whose templates Xlib's macros break.
#include "glass/x_screen.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora;
using glass::StartedRun;
using glass::StreamSettings;

constexpr const char* kPcAddress = "10.81.10.1";
constexpr const char* kTvAddress = "10.81.10.2";
// The receiver's fixed signaling port, and one for the bare decoder.
constexpr int kSignalingPort = 27181;
constexpr int kBarePort = 27290;
// The part of the painted screen that holds the code (at 32,32, two rows of 48 cells of 16 px),
// with a margin: the reader captures only this, scaled as the picture is.
constexpr int kCodeAreaWidth = 832;
constexpr int kCodeAreaHeight = 96;
// Captures of the window per presented frame: the reader's own delay is a quarter frame at most.
constexpr int kSamplesPerFrame = 4;

using Rect = glass::WindowArea;
using glass::XScreen;

// Polls `ready` until it holds or `limit` passes; the states waited on (a window mapped, a
// size applied) announce themselves to no one outside the X server.
template <typename Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Where a picture of `picture` scaled to fit inside `window` (centred, aspect kept) shows the
// code area, in window pixels.
Rect code_area(const StreamSettings& picture, const Rect& window) {
  const double scale = std::min(static_cast<double>(window.width) / picture.width,
                                static_cast<double>(window.height) / picture.height);
  const int drawn_w = static_cast<int>(picture.width * scale + 0.5);
  const int drawn_h = static_cast<int>(picture.height * scale + 0.5);
  return {(window.width - drawn_w) / 2, (window.height - drawn_h) / 2,
          static_cast<int>(kCodeAreaWidth * scale + 0.5),
          static_cast<int>(kCodeAreaHeight * scale + 0.5)};
}

// What both sides share: the phone inside "tv", the reader on the presenting window.
class PresentedRoad : public glass::Road {
public:
  PresentedRoad(const velmora::testing::Netns& tv, const XScreen& screen)
      : tv_(tv), screen_(screen) {}

protected:
  std::optional<std::string> start_phone(const StreamSettings& s, const std::string& target) {
    base::ProcessSpec launch;
    launch.argv = {VELMORA_GLASS_PHONE, "--fps=" + std::to_string(s.fps),
                   "--bitrate=" + std::to_string(s.bitrate_kbps), target};
    launch.stdout_mode = base::Stdio::capture;
    auto phone = tv_.spawn(launch);
    if (!phone) {
      return phone.error();
    }
    phone_ = std::move(*phone);
    glass::ChildLines lines(*phone_);
    if (!lines.await("STREAMING", 30s)) {
      return std::string("the phone did not stream");
    }
    return std::nullopt;
  }

  // `run` with the reader capturing `window`'s picture of `s`, once it captures.
  std::expected<StartedRun, std::string> read_window(unsigned long window,
                                                     const Rect& size,
                                                     const StreamSettings& s,
                                                     const std::filesystem::path& log,
                                                     StartedRun run) {
    const Rect area = code_area(s, size);
    auto reader = glass::start_window_reader(
        VELMORA_GLASS_READER, screen_.name(), window, {area.x, area.y, area.width, area.height},
        {.screen_width = kCodeAreaWidth, .screen_height = kCodeAreaHeight},
        s.fps * kSamplesPerFrame, log.string());
    if (!reader) {
      return std::unexpected(reader.error());
    }
    reader_ = std::move(*reader);
    if (phone_) {
      run.senders = {phone_->pid()};
    }
    return run;
  }

  void stop_ends() {
    glass::stop_child(reader_);
    glass::stop_child(phone_);
  }

  const XScreen& screen() const { return screen_; }

private:
  const velmora::testing::Netns& tv_;
  const XScreen& screen_;
  std::optional<base::Process> phone_;
  std::optional<base::Process> reader_;
};

// The status phase the receiver's events say, waited for.
bool await_phase(glass::HarnessClient& harness, const std::string& phase) {
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = harness.next_event(200ms);
    if (event && (*event)["event"] == "pontiro-receiver-status" &&
        (*event)["payload"].is_object() && (*event)["payload"].value("phase", "") == phase) {
      return true;
    }
  }
  return false;
}

class ReceiverRoad final : public PresentedRoad {
public:
  ReceiverRoad(const velmora::testing::Netns& tv,
               const XScreen& screen,
               glass::HarnessClient& harness)
      : PresentedRoad(tv, screen), harness_(harness) {}

  std::string name() const override { return "phone-receiver"; }

  // The size the receiver presented at in its last run.
  const Rect& presented() const { return presented_; }

  std::expected<StartedRun, std::string> start(const StreamSettings& s,
                                               const std::filesystem::path& frame_log) override {
    StartedRun run;
    run.requested_us = glass::monotonic_us();
    harness_.drop_events();
    if (auto failed = start_phone(s, "--signaling=" + std::string(kPcAddress) + ":" +
                                         std::to_string(kSignalingPort))) {
      return std::unexpected(*failed);
    }
    if (!await_phase(harness_, "connected")) {
      return std::unexpected(std::string("the receiver did not take the phone"));
    }
    run.answered_us = glass::monotonic_us();
    // The window shows itself for the phone; full screen makes it the screen's size, and the
    // page places the surface in it.
    if (!wait_until(
            [&] {
              auto state = harness_.call("__harness_shell_state");
              return state["result"]["windows"]["phone-receiver-window"]["visible"] == true;
            },
            30s)) {
      return std::unexpected(std::string("the receiver window did not show"));
    }
    (void)harness_.call("set_receiver_fullscreen", {{"fullscreen", true}});
    // No window manager runs on the receiver's screen to carry out the full screen: the
    // benchmark gives the window the screen as one would.
    screen().cover(described_id("机身=[hwnd=0x"), s.width, s.height);
    unsigned long surface = 0;
    if (!wait_until(
            [&] {
              // What the page asks for in full screen; the page itself places the surface only
              // once it has laid itself out, which an idle loaded machine may never come to.
              (void)harness_.call("update_receiver_video_surface",
                                  {{"x", 0},
                                   {"y", 0},
                                   {"width", s.width},
                                   {"height", s.height},
                                   {"visible", true},
                                   {"cutouts", json::Value::array()},
                                   {"radius", 0}});
              surface = surface_id();
              auto size = screen().viewable(surface);
              return size && size->width == s.width && size->height == s.height;
            },
            30s)) {
      return std::unexpected("the receiver's video surface did not fill the screen: " +
                             json::write_compact(harness_.call("describe_foreground_window")));
    }
    auto size = screen().viewable(surface);
    if (!size) {
      return std::unexpected(std::string("the video surface went away"));
    }
    presented_ = *size;
    fps_ = s.fps;
    threads_.begin(harness_.pid());
    run.receivers = {harness_.pid()};
    return read_window(surface, *size, s, frame_log, std::move(run));
  }

  void stop() override {
    print_threads();
    stop_ends();
    (void)await_phase(harness_, "listening");
  }

private:
  // The X id after `key` in the window's diagnostic description ("机身=[hwnd=0x" the window,
  // "视频浮层=[hwnd=0x" its video surface); 0 when there is none.
  unsigned long described_id(const std::string& key) {
    auto answer = harness_.call("describe_foreground_window");
    if (!answer["result"].is_string()) {
      return 0;
    }
    const std::string text = answer["result"].get<std::string>();
    const auto at = text.find(key);
    return at == std::string::npos ? 0 : std::stoul(text.substr(at + key.size()), nullptr, 16);
  }

  unsigned long surface_id() { return described_id("视频浮层=[hwnd=0x"); }

  // The receiver's CPU over the run by thread: which stage of its present path costs.
  void print_threads() {
    const std::string split = threads_.end(name() + " at " + std::to_string(fps_) + " fps, run " +
                                           std::to_string(runs_ + 1) + ": receiver");
    if (!split.empty()) {
      ++runs_;
      std::cout << "  " << split << "\n";
    }
  }

  glass::HarnessClient& harness_;
  Rect presented_;
  glass::ThreadSplit threads_;
  int fps_ = 0;
  int runs_ = 0;
};

// The same phone's bare units decoded by the method's decoder (one decoding thread, as every
// road's far side decodes; --bare-decoder= for another, such as the receiver's own plain
// avdec_h264) and presented by ximagesink into a window of the receiver's size, the picture
// fitted the same way.
class BarePresenter final : public PresentedRoad {
public:
  BarePresenter(const velmora::testing::Netns& pc,
                const velmora::testing::Netns& tv,
                const XScreen& screen,
                const ReceiverRoad& road,
                std::string decoder_text)
      : PresentedRoad(tv, screen), pc_(pc), road_(road), decoder_text_(std::move(decoder_text)) {}

  std::string name() const override { return "bare-gst-launch"; }

  std::expected<StartedRun, std::string> start(const StreamSettings& s,
                                               const std::filesystem::path& frame_log) override {
    const Rect size =
        road_.presented().width > 0 ? road_.presented() : Rect{0, 0, s.width, s.height};
    const std::string text = "tcpserversrc host=" + std::string(kPcAddress) +
                             " port=" + std::to_string(kBarePort) + " ! h264parse ! queue ! " +
                             decoder_text_ +
                             " ! videoconvert ! videoscale ! "
                             "video/x-raw,width=" +
                             std::to_string(size.width) + ",height=" + std::to_string(size.height) +
                             ",pixel-aspect-ratio=1/1 ! ximagesink sync=false";
    const auto before = screen().of_size(size.width, size.height);
    base::ProcessSpec launch;
    launch.argv = glass::launch_argv(text);
    launch.env = {{"DISPLAY", screen().name()}};
    StartedRun run;
    run.requested_us = glass::monotonic_us();
    auto decoder = pc_.spawn(launch);
    if (!decoder) {
      return std::unexpected(decoder.error());
    }
    decoder_ = std::move(*decoder);
    if (auto failed =
            start_phone(s, "--tcp=" + std::string(kPcAddress) + ":" + std::to_string(kBarePort))) {
      return std::unexpected(*failed);
    }
    run.answered_us = glass::monotonic_us();
    // ximagesink makes its window with the first frame.
    unsigned long window = 0;
    if (!wait_until(
            [&] {
              for (const unsigned long w : screen().of_size(size.width, size.height)) {
                if (!before.contains(w)) {
                  window = w;
                  return true;
                }
              }
              return false;
            },
            30s)) {
      return std::unexpected(std::string("gst-launch showed no window"));
    }
    run.receivers = {decoder_->pid()};
    return read_window(window, size, s, frame_log, std::move(run));
  }

  void stop() override {
    stop_ends();
    glass::stop_child(decoder_);
  }

private:
  const velmora::testing::Netns& pc_;
  const ReceiverRoad& road_;
  std::string decoder_text_;
  std::optional<base::Process> decoder_;
};

// A display number well above the ones test runs take (the lowest free, or 99 up): the bare
// decoder reaches the screen from its namespace through the socket's file alone, which a server
// that another run starts on the same number in a namespace of its own would take over.
std::string unclaimed_display() {
  int n = 180;
  while (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
    ++n;
  }
  return ":" + std::to_string(n);
}

}  // namespace

int main(int argc, char** argv) {
  glass::BenchOptions options;
  options.runner.work_dir = std::filesystem::temp_directory_path() / "velmora-receiver-glass";
  std::string bare_decoder = glass::kDecoderText;
  std::string tracer_log;
  glass::parse_bench_args(argc, argv, options, [&](const std::string& arg) {
    if (arg.starts_with("--bare-decoder=")) {
      bare_decoder = arg.substr(std::string("--bare-decoder=").size());
    } else if (arg.starts_with("--receiver-latency-log=")) {
      tracer_log = arg.substr(std::string("--receiver-latency-log=").size());
    } else {
      return false;
    }
    return true;
  });
  auto net = glass::road_namespaces(options, "rg", std::string(kPcAddress) + "/24",
                                    std::string(kTvAddress) + "/24");
  if (!net) {
    std::cerr << net.error() << "\n";
    return 2;
  }
  // The receiver's screen; DISPLAY stays the painter's, which the phone captures.
  const std::string phone_display = std::getenv("DISPLAY");
  std::string why;
  bool missing = false;
  auto receiver_xvfb =
      velmora::testing::PrivateXvfb::start(why, missing, "1920x1080x24", unclaimed_display());
  if (!receiver_xvfb) {
    std::cerr << "the receiver's screen: " << why << "\n";
    return 2;
  }
  const std::string receiver_display = std::getenv("DISPLAY");
  XScreen screen(receiver_display);
  if (!screen.open()) {
    std::cerr << "cannot open the receiver's screen " << receiver_display << "\n";
    return 2;
  }

  const auto adapters = options.runner.work_dir / "adapters.json";
  std::ofstream(adapters)
      << R"([{"id":"wlan0","name":"wlan0","type":"wifi","ip":")" << kPcAddress
      << R"(","mac":"02:00:00:00:00:01","status":"connected","speed":null,"wifi_band":"5g",)"
         R"("wifi_ssid":"HomeNet"}])";
  // The session bus is the host's and not the namespace's: GTK is told there is none.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  if (!tracer_log.empty()) {
    // GStreamer's latency tracer in the receiver alone: each element's share of the delay.
    ::setenv("GST_TRACERS", "latency(flags=element)", 1);
    ::setenv("GST_DEBUG", "GST_TRACER:7", 1);
    ::setenv("GST_DEBUG_FILE", tracer_log.c_str(), 1);
  }
  auto harness = glass::HarnessClient::start_in(
      net->pc, {"--shell", "gtk", "--autostart", "--adapters", adapters.string()});
  ::setenv("DISPLAY", phone_display.c_str(), 1);
  for (const char* name : {"GST_TRACERS", "GST_DEBUG", "GST_DEBUG_FILE"}) {
    ::unsetenv(name);
  }
  if (!harness) {
    std::cerr << harness.error() << "\n";
    return 2;
  }
  if ((*harness)->call("start_receiver")["ok"] != true || !await_phase(**harness, "listening")) {
    std::cerr << "the receiver did not listen\n";
    return 2;
  }
  ReceiverRoad ours(net->tv, screen, **harness);
  BarePresenter bare(net->pc, net->tv, screen, ours, bare_decoder);
  return glass::run_rates(
      ours, bare, options, VELMORA_GLASS_PAINTER, (*harness)->pid(), [&](int fps) {
        return "== phone receiver at 1920x1080 " + std::to_string(fps) + " fps, " +
               std::to_string(options.bitrate_kbps) + " kbps, receiver screen " + receiver_display +
               ", bare decoder " + bare_decoder;
      });
}
