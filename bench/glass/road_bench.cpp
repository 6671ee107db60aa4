#include "glass/road_bench.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "base/process.h"
#include "glass/child_lines.h"
#include "glass/frame_log.h"

namespace velmora::glass {

using namespace std::chrono_literals;

bool parse_bench_flag(const std::string& arg, BenchOptions& o) {
  auto after = [&](const char* prefix) {
    return arg.substr(std::string(prefix).size());
  };
  if (arg.starts_with("--cycles=")) {
    o.cycles = std::stoi(after("--cycles="));
  } else if (arg.starts_with("--rounds=")) {
    o.runner.rounds = std::stoi(after("--rounds="));
  } else if (arg.starts_with("--seconds=")) {
    o.runner.measured = std::chrono::milliseconds(std::stoi(after("--seconds=")) * 1000);
  } else if (arg.starts_with("--warm-up=")) {
    o.runner.warm_up = std::chrono::milliseconds(std::stoi(after("--warm-up=")) * 1000);
  } else if (arg.starts_with("--fps=")) {
    o.rates.clear();
    std::istringstream list(after("--fps="));
    for (std::string rate; std::getline(list, rate, ',');) {
      o.rates.push_back(std::stoi(rate));
    }
  } else if (arg.starts_with("--bitrate=")) {
    o.bitrate_kbps = std::stoi(after("--bitrate="));
  } else if (arg.starts_with("--latency-ms=")) {
    o.latency_ms = std::stoi(after("--latency-ms="));
  } else if (arg.starts_with("--work-dir=")) {
    o.runner.work_dir = after("--work-dir=");
  } else {
    return false;
  }
  return true;
}

void parse_bench_args(int argc,
                      char** argv,
                      BenchOptions& options,
                      const std::function<bool(const std::string& arg)>& own) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!own(arg) && !parse_bench_flag(arg, options)) {
      std::cerr << "unknown argument " << arg << "\n";
    }
  }
}

std::expected<testing::PcAndTv, std::string> road_namespaces(const BenchOptions& options,
                                                             const std::string& prefix,
                                                             const std::string& pc_cidr,
                                                             const std::string& tv_cidr) {
  if (std::getenv("DISPLAY") == nullptr) {
    return std::unexpected(std::string("needs DISPLAY (run it through vtest)"));
  }
  std::filesystem::create_directories(options.runner.work_dir);
  auto net = testing::make_pc_and_tv();
  if (!net) {
    return std::unexpected("namespaces: " + net.error().text);
  }
  auto joined =
      testing::add_veth_pair({&net->pc, testing::unique_netns_name(prefix + "p"), pc_cidr},
                             {&net->tv, testing::unique_netns_name(prefix + "t"), tv_cidr});
  if (!joined) {
    return std::unexpected("veth: " + joined.error().text);
  }
  return std::move(*net);
}

void stop_child(std::optional<base::Process>& child) {
  if (child) {
    child->stop(base::kStopGrace);
    child.reset();
  }
}

std::string bare_capture_text(const StreamSettings& s) {
  return "ximagesrc use-damage=false show-pointer=true do-timestamp=true ! video/x-raw,framerate=" +
         std::to_string(s.fps) +
         "/1 ! videoconvert ! video/x-raw,format=I420,width=" + std::to_string(s.width) +
         ",height=" + std::to_string(s.height);
}

std::vector<std::string> launch_argv(const std::string& text) {
  std::vector<std::string> argv{"gst-launch-1.0", "-q"};
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    argv.push_back(word);
  }
  return argv;
}

std::expected<base::Process, std::string> start_window_reader(const std::string& reader_path,
                                                              const std::string& display,
                                                              unsigned long window,
                                                              const WindowArea& area,
                                                              const CodeLayout& layout,
                                                              int capture_fps,
                                                              const std::string& log) {
  base::ProcessSpec launch;
  launch.argv = {reader_path,
                 "--log=" + log,
                 "--x-display=" + display,
                 "--x-window=" + std::to_string(window),
                 "--x-region=" + std::to_string(area.x) + "," + std::to_string(area.y) + "," +
                     std::to_string(area.width) + "," + std::to_string(area.height),
                 "--x-fps=" + std::to_string(capture_fps)};
  for (auto& flag : layout_flags(layout)) {
    launch.argv.push_back(flag);
  }
  launch.stdout_mode = base::Stdio::capture;
  auto reader = base::Process::spawn(launch);
  if (!reader) {
    return std::unexpected(reader.error());
  }
  ChildLines lines(*reader);
  if (!lines.await("READY", 20s)) {
    reader->stop(base::kStopGrace);
    return std::unexpected(std::string("the reader did not capture the window"));
  }
  return std::move(*reader);
}

int run_rates(Road& ours,
              Road& bare,
              const BenchOptions& options,
              const std::string& painter_path,
              pid_t watched,
              const std::function<std::string(int fps)>& heading,
              const std::function<void()>& after) {
  for (const int fps : options.rates) {
    base::ProcessSpec paint;
    paint.argv = {painter_path, "--fps=" + std::to_string(fps)};
    paint.stdout_mode = base::Stdio::capture;
    auto painter = base::Process::spawn(paint);
    if (!painter) {
      std::cerr << "painter: " << painter.error() << "\n";
      return 2;
    }
    ChildLines painted(*painter);
    if (!painted.await("PAINTING", 20s)) {
      std::cerr << "the painter did not paint\n";
      return 2;
    }
    StreamSettings settings;
    settings.fps = fps;
    settings.bitrate_kbps = options.bitrate_kbps;
    if (options.cycles > 0) {
      std::cout << "== " << options.cycles << " starts and stops of " << ours.name() << " at "
                << fps << " fps, the footprint of the process its sessions live in\n";
      run_cycles(ours, settings, options.runner, options.cycles, watched, std::cout);
      painter->stop(base::kStopGrace);
      return 0;
    }
    std::cout << heading(fps) << ", " << options.runner.rounds << " rounds of "
              << options.runner.measured.count() / 1000 << " s, load " << load_average() << "\n";
    const auto runs = run_interleaved(ours, bare, settings, options.runner);
    print_report(std::cout, runs, ours.name());
    if (after) {
      after();
    }
    painter->signal(SIGTERM);
    if (auto summary = painted.await("{", 10s)) {
      std::cout << "painter: " << *summary << "\n";
    }
    painter->stop(base::kStopGrace);
    std::cout.flush();
  }
  return 0;
}

}  // namespace velmora::glass
