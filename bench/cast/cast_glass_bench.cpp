// Glass to glass on the cast receiver road: a clip recorded from the painted screen (every frame
// carrying its clock code) replayed by the receiver library as an AirPlay session, paced at its
// frame rate, into the program's engine, which presents it into a window; beside it, interleaved,
// gst-launch decoding the same clip paced on its time stamps into an ximagesink window of the
// same size. Both windows are read back by the reader's --x-window front end.
//
// Ours is the AirPlay replay and not the DLNA cast of an MP4: a cast of a stream paced at its
// frame rate is a realtime session, which the engine takes through the receiver pipeline and
// its present queue (the path a mirrored phone or computer takes); a DLNA cast hands the
// engine a URL for a player that buffers and paces a file itself.
//
// A replay has no paint clock: the code's stamp is the time the frame was painted when the clip
// was recorded. So each run's frames are put on the schedule the clip's rate sets: frame k of
// the clip is due at t0 + k / fps, t0 the earliest the run showed any frame against it. The
// latency is then how late a frame shows behind the schedule (stalls and backlogs the path
// adds), not the path's absolute delay. Repeats the recording captured are shown for as long as
// the clip holds them; each painted frame counts once, and one never shown readable is lost.
//
//   velmora_cast_glass_bench [--rounds=N] [--seconds=S] [--warm-up=S] [--fps=30,60]
//                            [--bitrate=KBPS] [--work-dir=DIR]
// Needs the test display (DISPLAY, 1920x1080) and root for the namespace the receivers run in
// (their loopback their own): run it through vtest.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>

#include "base/process.h"
#include "glass/child_lines.h"
#include "glass/frame_log.h"
#include "glass/road_bench.h"
#include "glass/runner.h"
#include "glass/x_screen.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora;
using glass::StartedRun;
using glass::StreamSettings;

// The part of the picture that holds the code (at 32,32, two rows of 48 cells of 16 px), with a
// margin; the windows show the clip at its own size, so it is read unscaled.
constexpr int kCodeAreaWidth = 832;
constexpr int kCodeAreaHeight = 96;
// Captures of the window per presented frame: the reader's own delay is a quarter frame at most.
constexpr int kSamplesPerFrame = 4;
// Clip beyond the warm-up and the measured window: the start and the first frame.
constexpr auto kClipMargin = 12s;

// The recorded clip and where each painted frame sits in it.
struct Clip {
  std::filesystem::path file;
  int fps = 0;
  std::size_t frames = 0;
  std::size_t unreadable = 0;
  // Painted sequence number -> (position of its first frame in the clip, its rank among the
  // painted frames the clip holds).
  std::map<std::uint32_t, std::pair<std::size_t, std::uint32_t>> slots;
};

// The painted screen at `fps` recorded for `seconds` into an H.264 byte stream as the library's
// replay reads it (access units, 4:2:0, a key frame every 2 s), then read back frame by frame.
std::expected<Clip, std::string>
record_clip(const glass::BenchOptions& options, int fps, std::chrono::seconds seconds) {
  Clip clip;
  clip.fps = fps;
  clip.file = options.runner.work_dir / ("clip_" + std::to_string(fps) + "fps.h264");
  const std::string text =
      "ximagesrc use-damage=false show-pointer=false num-buffers=" +
      std::to_string(fps * seconds.count()) + " ! video/x-raw,framerate=" + std::to_string(fps) +
      "/1 ! videoconvert ! video/x-raw,format=I420 ! x264enc tune=zerolatency "
      "speed-preset=ultrafast bitrate=" +
      std::to_string(options.bitrate_kbps) + " key-int-max=" + std::to_string(2 * fps) +
      " ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au ! filesink location=" +
      clip.file.string();
  base::ProcessSpec record;
  record.argv = glass::launch_argv(text);
  if (auto done = base::run(record); !done || done->status.shell_code() != 0) {
    return std::unexpected("recording the clip failed: " + text);
  }
  const auto log = options.runner.work_dir / ("clip_" + std::to_string(fps) + "fps.frames");
  base::ProcessSpec read;
  read.argv = {VELMORA_GLASS_READER, "--log=" + log.string(),
               "--stream-file=" + clip.file.string()};
  read.stdout_mode = base::Stdio::null;
  if (auto done = base::run(read); !done || done->status.shell_code() != 0) {
    return std::unexpected(std::string("the reader could not read the clip"));
  }
  for (const auto& frame : glass::read_frame_log(log.string())) {
    if (!frame.stamp) {
      ++clip.unreadable;
    } else if (!clip.slots.contains(frame.stamp->seq)) {
      const auto rank = static_cast<std::uint32_t>(clip.slots.size());
      clip.slots[frame.stamp->seq] = {clip.frames, rank};
    }
    ++clip.frames;
  }
  if (clip.slots.empty()) {
    return std::unexpected(std::string("the clip holds no readable frame"));
  }
  return clip;
}

// A run's frame log put on the clip's schedule (the file's comment): each readable frame's seq
// becomes its rank in the clip and its stamp the time its slot was due.
void reschedule(const std::filesystem::path& path, const Clip& clip) {
  const auto frames = glass::read_frame_log(path.string());
  const double period_us = 1e6 / clip.fps;
  auto due_offset = [&](std::size_t position) {
    return static_cast<std::int64_t>(static_cast<double>(position) * period_us + 0.5);
  };
  std::int64_t t0 = std::numeric_limits<std::int64_t>::max();
  for (const auto& frame : frames) {
    if (frame.stamp) {
      if (auto slot = clip.slots.find(frame.stamp->seq); slot != clip.slots.end()) {
        t0 = std::min(t0,
                      static_cast<std::int64_t>(frame.decoded_us) - due_offset(slot->second.first));
      }
    }
  }
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    return;
  }
  for (const auto& frame : frames) {
    auto slot = frame.stamp ? clip.slots.find(frame.stamp->seq) : clip.slots.end();
    if (slot == clip.slots.end()) {
      std::fprintf(out, "%" PRIu64 " -\n", frame.decoded_us);
    } else {
      std::fprintf(out, "%" PRIu64 " %" PRIu32 " %" PRId64 "\n", frame.decoded_us,
                   slot->second.second, t0 + due_offset(slot->second.first));
    }
  }
  std::fclose(out);
}

// What both sides share: a presenting process in the namespace, the reader on its window, the
// run's log put on the clip's schedule when it ends, and the presenter's CPU by thread.
class PresentedRoad : public glass::Road {
public:
  PresentedRoad(const velmora::testing::Netns& ns, const Clip*& clip) : ns_(ns), clip_(clip) {}

  void stop() override {
    // The presenter's CPU by thread: which stage of the present path costs.
    const std::string split = threads_.end(name() + " at " + std::to_string(fps_) + " fps, run " +
                                           std::to_string(++runs_) + ": presenter");
    if (!split.empty()) {
      std::cout << "  " << split << "\n";
    }
    glass::stop_child(reader_);
    glass::stop_child(presenter_);
    if (clip_ != nullptr && !log_.empty()) {
      reschedule(log_, *clip_);
    }
    log_.clear();
  }

protected:
  const Clip& clip() const { return *clip_; }

  std::expected<base::Process*, std::string> spawn_presenter(const base::ProcessSpec& launch) {
    auto presenter = ns_.spawn(launch);
    if (!presenter) {
      return std::unexpected(presenter.error());
    }
    presenter_ = std::move(*presenter);
    return &*presenter_;
  }

  // `run` with the reader capturing the code's area of `window`, once it captures.
  std::expected<StartedRun, std::string> read_window(unsigned long window,
                                                     const StreamSettings& s,
                                                     const std::filesystem::path& log,
                                                     StartedRun run) {
    log_ = log;
    auto reader = glass::start_window_reader(
        VELMORA_GLASS_READER, std::getenv("DISPLAY"), window,
        {0, 0, kCodeAreaWidth, kCodeAreaHeight},
        {.screen_width = kCodeAreaWidth, .screen_height = kCodeAreaHeight},
        s.fps * kSamplesPerFrame, log.string());
    if (!reader) {
      return std::unexpected(reader.error());
    }
    reader_ = std::move(*reader);
    run.receivers = {presenter_->pid()};
    fps_ = s.fps;
    threads_.begin(presenter_->pid());
    return run;
  }

private:
  const velmora::testing::Netns& ns_;
  const Clip*& clip_;
  std::optional<base::Process> presenter_;
  std::optional<base::Process> reader_;
  std::filesystem::path log_;
  glass::ThreadSplit threads_;
  int fps_ = 0;
  int runs_ = 0;
};

// The program's engine taking the library's replay (velmora_cast_glass_receiver).
class CastReceiverRoad final : public PresentedRoad {
public:
  using PresentedRoad::PresentedRoad;

  std::string name() const override { return "cast-receiver"; }

  std::expected<StartedRun, std::string> start(const StreamSettings& s,
                                               const std::filesystem::path& frame_log) override {
    base::ProcessSpec launch;
    launch.argv = {VELMORA_CAST_GLASS_RECEIVER, "--fixture=" + clip().file.string(),
                   "--fps=" + std::to_string(s.fps), "--width=" + std::to_string(s.width),
                   "--height=" + std::to_string(s.height)};
    launch.stdout_mode = base::Stdio::capture;
    StartedRun run;
    run.requested_us = glass::monotonic_us();
    auto receiver = spawn_presenter(launch);
    if (!receiver) {
      return std::unexpected(receiver.error());
    }
    glass::ChildLines lines(**receiver);
    auto presenting = lines.await("PRESENTING ", 30s);
    if (!presenting) {
      return std::unexpected(std::string("the cast receiver did not present"));
    }
    run.answered_us = glass::monotonic_us();
    return read_window(std::stoul(presenting->substr(11)), s, frame_log, std::move(run));
  }
};

// The receiver's own decode, conversion and scaling, paced by the sink on the clip's time
// stamps, drawn by ximagesink into a window of the same size.
class BarePresenter final : public PresentedRoad {
public:
  BarePresenter(const velmora::testing::Netns& ns, const Clip*& clip, const glass::XScreen& screen)
      : PresentedRoad(ns, clip), screen_(screen) {}

  std::string name() const override { return "bare-gst-launch"; }

  std::expected<StartedRun, std::string> start(const StreamSettings& s,
                                               const std::filesystem::path& frame_log) override {
    const std::string text = "filesrc location=" + clip().file.string() +
                             " ! h264parse ! avdec_h264 ! videoconvert ! "
                             "video/x-raw,format=BGRx ! videoscale ! video/x-raw,width=" +
                             std::to_string(s.width) + ",height=" + std::to_string(s.height) +
                             " ! ximagesink sync=true";
    const auto before = screen_.of_size(s.width, s.height);
    base::ProcessSpec launch;
    launch.argv = glass::launch_argv(text);
    StartedRun run;
    run.requested_us = glass::monotonic_us();
    if (auto decoder = spawn_presenter(launch); !decoder) {
      return std::unexpected(decoder.error());
    }
    // ximagesink makes its window with the first frame; it answers nothing else.
    unsigned long window = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (window == 0 && std::chrono::steady_clock::now() < deadline) {
      for (const unsigned long w : screen_.of_size(s.width, s.height)) {
        if (!before.contains(w)) {
          window = w;
        }
      }
      // The X server tells no one outside it that a window was mapped.
      std::this_thread::sleep_for(50ms);
    }
    if (window == 0) {
      return std::unexpected(std::string("gst-launch showed no window"));
    }
    run.answered_us = glass::monotonic_us();
    return read_window(window, s, frame_log, std::move(run));
  }

private:
  const glass::XScreen& screen_;
};

}  // namespace

int main(int argc, char** argv) {
  glass::BenchOptions options;
  options.runner.work_dir = std::filesystem::temp_directory_path() / "velmora-cast-glass";
  glass::parse_bench_args(argc, argv, options, [](const std::string&) { return false; });
  // The receivers' namespace ("pc"): the engine's instance binds a loopback of its own.
  auto net = glass::road_namespaces(options, "cg", "10.83.10.1/24", "10.83.10.2/24");
  if (!net) {
    std::cerr << net.error() << "\n";
    return 2;
  }
  glass::XScreen screen;
  if (!screen.open()) {
    std::cerr << "cannot open DISPLAY\n";
    return 2;
  }
  const Clip* current = nullptr;
  CastReceiverRoad ours(net->pc, current);
  BarePresenter bare(net->pc, current, screen);
  const auto clip_length =
      std::chrono::ceil<std::chrono::seconds>(options.runner.warm_up + options.runner.measured) +
      kClipMargin;
  for (const int fps : options.rates) {
    // The painter only while the clip is recorded: the runs replay it.
    base::ProcessSpec paint;
    paint.argv = {VELMORA_GLASS_PAINTER, "--fps=" + std::to_string(fps)};
    paint.stdout_mode = base::Stdio::capture;
    auto painter = base::Process::spawn(paint);
    if (!painter) {
      std::cerr << "painter: " << painter.error() << "\n";
      return 2;
    }
    glass::ChildLines painted(*painter);
    if (!painted.await("PAINTING", 20s)) {
      std::cerr << "the painter did not paint\n";
      return 2;
    }
    auto clip = record_clip(options, fps, clip_length);
    painter->signal(SIGTERM);
    if (auto summary = painted.await("{", 10s)) {
      std::cout << "painter: " << *summary << "\n";
    }
    painter->stop(base::kStopGrace);
    if (!clip) {
      std::cerr << clip.error() << "\n";
      return 2;
    }
    current = &*clip;
    std::cout << "== cast receiver at 1920x1080 " << fps << " fps, " << options.bitrate_kbps
              << " kbps: clip of " << clip->frames << " frames (" << clip->slots.size()
              << " painted frames, " << clip->unreadable << " unreadable: at most " << std::fixed
              << std::setprecision(1)
              << static_cast<double>(fps * clip->slots.size()) / static_cast<double>(clip->frames)
              << " delivered fps), latency against the "
              << "clip's schedule, " << options.runner.rounds << " rounds of "
              << options.runner.measured.count() / 1000 << " s, load " << glass::load_average()
              << "\n";
    StreamSettings settings;
    settings.fps = fps;
    settings.bitrate_kbps = options.bitrate_kbps;
    const auto runs = glass::run_interleaved(ours, bare, settings, options.runner);
    glass::print_report(std::cout, runs, ours.name());
    current = nullptr;
  }
  return 0;
}
