// The receiving end of the cast receiver's glass-to-glass road: the program's engine
// (AmbrelinkBackend over the receiver library) takes the library's replay of a recorded stream
// as an AirPlay session, paced at its frame rate, and presents it into an X window of its own on
// DISPLAY. A process of its own, so that its CPU, read from /proc, is the receiver's alone.
//
//   velmora_cast_glass_receiver --fixture=PATH --fps=N [--width=W --height=H]
// Prints "PRESENTING <window>" once the replay runs; SIGTERM ends it, and the engine's own
// counts (late and refused samples, frames its present queue dropped or skipped) go to stderr.
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <gst/gst.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "cast/replay_engine.h"
#include "glass/main_loop.h"
#include "logging/logging.h"
#include "receiver_present/bench_support.h"

namespace {

using namespace velmora;

struct Options {
  std::string fixture;
  int fps = 30;
  unsigned width = 1920;
  unsigned height = 1080;
};

// A plain mapped window at the screen's corner, as the cast window the program binds.
class PresentWindow {
public:
  PresentWindow(unsigned width, unsigned height) : display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) {
      id_ =
          XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
      XMapWindow(display_, id_);
      XSync(display_, False);
    }
  }

  ~PresentWindow() {
    if (display_ != nullptr) {
      XDestroyWindow(display_, id_);
      XCloseDisplay(display_);
    }
  }

  PresentWindow(const PresentWindow&) = delete;
  PresentWindow& operator=(const PresentWindow&) = delete;

  unsigned long id() const { return id_; }

private:
  Display* display_;
  unsigned long id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--fixture=")) {
      o.fixture = arg.substr(10);
    } else if (arg.starts_with("--fps=")) {
      o.fps = std::stoi(arg.substr(6));
    } else if (arg.starts_with("--width=")) {
      o.width = static_cast<unsigned>(std::stoul(arg.substr(8)));
    } else if (arg.starts_with("--height=")) {
      o.height = static_cast<unsigned>(std::stoul(arg.substr(9)));
    } else {
      std::fprintf(stderr, "cast receiver: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (o.fixture.empty()) {
    std::fprintf(stderr, "cast receiver: --fixture=PATH is needed\n");
    return 2;
  }
  gst_init(nullptr, nullptr);
  PresentWindow window(o.width, o.height);
  if (window.id() == 0) {
    std::fprintf(stderr, "cast receiver: no DISPLAY\n");
    return 2;
  }
  // The engine's log kept in memory: its counts of dropped and skipped frames are read at the end.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(20000);
  logging::install_sinks({sink}, spdlog::level::info);
  std::shared_ptr<receiver::ReceiverPipeline> pipeline;
  auto engine = bench::make_replay_engine(pipeline);
  if (auto started = engine->start_cast_instances(); !started) {
    std::fprintf(stderr, "cast receiver: start: %s\n", started.error().c_str());
    return 1;
  }
  const auto replay = bench::library({{"op", "replay"},
                                      {"instance", "airplay"},
                                      {"fixture", o.fixture},
                                      {"fps", o.fps},
                                      {"stop_at_end", false}});
  if (replay.value("ok", false) != true) {
    std::fprintf(stderr, "cast receiver: replay: %s\n", replay.dump().c_str());
    return 1;
  }
  engine->bind_video_target(window.id(), o.width, o.height);
  std::printf("PRESENTING %lu\n", window.id());
  std::fflush(stdout);

  auto loop = glass::stoppable_main_loop();
  g_main_loop_run(loop.get());

  const auto status = bench::library({{"op", "replay_stop"}, {"instance", "airplay"}});
  (void)engine->stop_cast_instances(cast::ambrelink::kReleaseTimeoutMs);
  const auto lines = sink->last_formatted();
  logging::install_sinks({}, spdlog::level::info);
  std::fprintf(
      stderr,
      "cast receiver at %d fps: replay %s; present queue dropped %.0f, skipped on catch-up %.0f\n",
      o.fps, status.value("replay", nlohmann::json::object()).dump().c_str(),
      bench::sum_logged(lines, std::regex(R"(present queue overflow, dropped (\d+) frames)")),
      bench::sum_logged(lines, std::regex(R"(skipped on catch-up\): \+(\d+) \(total)")));
  return 0;
}
