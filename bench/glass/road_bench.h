// What every road's benchmark does around its two roads: the flags they share, the bare
// capture text, gst-launch's argument list, and for each frame rate a painter, then either the
// interleaved rounds and their report or the start-and-stop cycles.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/process.h"
#include "glass/clock_code.h"
#include "glass/runner.h"
#include "support/netns.h"

namespace velmora::glass {

struct BenchOptions {
  RunnerOptions runner;
  int cycles = 0;  // instead of the interleaved rounds: that many starts and stops
  std::vector<int> rates{30, 60};
  int bitrate_kbps = 8000;
  int latency_ms = 50;  // the receiving end's jitter buffer, on roads that have one
};

// Takes --rounds= --seconds= --warm-up= --fps=30,60 --bitrate= --latency-ms= --work-dir=
// --cycles=; false for another flag.
bool parse_bench_flag(const std::string& arg, BenchOptions& options);

// Each argument to `own` first (a road's flags of its own: true when it took the argument), then
// to parse_bench_flag; one that neither takes is named on stderr.
void parse_bench_args(int argc,
                      char** argv,
                      BenchOptions& options,
                      const std::function<bool(const std::string& arg)>& own);

// Once the test display is there and the work folder made: namespaces "pc" and "tv" joined by a
// veth pair (links `prefix` + "p" and + "t", addresses in CIDR form); what failed otherwise.
std::expected<testing::PcAndTv, std::string> road_namespaces(const BenchOptions& options,
                                                             const std::string& prefix,
                                                             const std::string& pc_cidr,
                                                             const std::string& tv_cidr);

// Stops a child a road started, if it runs, and forgets it.
void stop_child(std::optional<base::Process>& child);

// The bare capture: the screen as the road's capture takes it (the pointer drawn, buffers
// stamped when taken), at the road's rate, size and raw format.
std::string bare_capture_text(const StreamSettings& settings);

// gst-launch-1.0 -q and the words of `text` (no quoted values with spaces in them).
std::vector<std::string> launch_argv(const std::string& text);

// A region of a presenting window, in its pixels.
struct WindowArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The reader (`reader_path`) on a road whose far side is a window: `area` of `window` on
// `display` captured `capture_fps` times a second, each capture read as a screen of
// `layout`, into `log`; once it captures.
std::expected<base::Process, std::string> start_window_reader(const std::string& reader_path,
                                                              const std::string& display,
                                                              unsigned long window,
                                                              const WindowArea& area,
                                                              const CodeLayout& layout,
                                                              int capture_fps,
                                                              const std::string& log);

// For each rate in `options`: starts the painter at it, then runs the cycles (first rate only,
// the footprint of `watched`) or the interleaved rounds, printing `heading(fps)` first and
// `after()` after the report. 2 when the painter does not paint.
int run_rates(Road& ours,
              Road& bare,
              const BenchOptions& options,
              const std::string& painter,
              pid_t watched,
              const std::function<std::string(int fps)>& heading,
              const std::function<void()>& after = {});

}  // namespace velmora::glass
