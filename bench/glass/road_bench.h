// What every road's benchmark does around its two roads: the flags they share, the bare
// capture text, gst-launch's argument list, and for each frame rate a painter, then either the
// interleaved rounds and their report or the start-and-stop cycles.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "glass/runner.h"

namespace velmora::glass {

struct BenchOptions {
  RunnerOptions runner;
  int cycles = 0;  // instead of the interleaved rounds: that many starts and stops
  std::vector<int> rates{30, 60};
  int bitrate_kbps = 8000;
};

// Takes --rounds= --seconds= --warm-up= --fps=30,60 --bitrate= --work-dir= --cycles=; false
// for another flag.
bool parse_bench_flag(const std::string& arg, BenchOptions& options);

// The bare capture: the screen as the road's capture takes it (the pointer drawn, buffers
// stamped when taken), at the road's rate, size and raw format.
std::string bare_capture_text(const StreamSettings& settings);

// gst-launch-1.0 -q and the words of `text` (no quoted values with spaces in them).
std::vector<std::string> launch_argv(const std::string& text);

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
