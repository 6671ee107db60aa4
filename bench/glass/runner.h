// The interleaving runner: a road and its bare pipeline, started and measured one after the
// other in alternating order for several rounds, each run's frames read from its frame log and
// its processes' CPU from /proc.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "glass/figures.h"

namespace velmora::glass {

struct StreamSettings {
  int width = 1920;
  int height = 1080;
  int fps = 30;
  int bitrate_kbps = 8000;
};

// What a road hands the runner once it has been asked to start.
struct StartedRun {
  std::vector<pid_t> senders;      // whose CPU is the sending side's
  std::vector<pid_t> receivers;    // whose CPU is the receiving side's
  std::uint64_t requested_us = 0;  // CLOCK_MONOTONIC when the start was asked for
  std::uint64_t answered_us = 0;   // when the road said it runs; 0 when it says nothing
};

// One way of streaming the painted screen to a decoder that writes a frame log.
class Road {
public:
  virtual ~Road() = default;

  virtual std::string name() const = 0;

  // Starts streaming with `settings`; the decoding end writes every frame to `frame_log`.
  virtual std::expected<StartedRun, std::string> start(const StreamSettings& settings,
                                                       const std::filesystem::path& frame_log) = 0;

  // Ends what `start` began, also after it failed half-way.
  virtual void stop() = 0;
};

struct RunnerOptions {
  int rounds = 3;
  std::chrono::milliseconds warm_up{3000};  // after the first readable frame
  std::chrono::milliseconds measured{15000};
  std::chrono::milliseconds first_frame_limit{40000};
  std::filesystem::path work_dir;  // frame logs go here
};

struct RunFigures {
  std::string road;
  int round = 0;
  StreamSettings settings;
  std::string failure;  // empty when the run was measured
  FrameFigures steady;
  // The start: the answer, the first readable frame, and the worst latency of the frames of
  // the warm-up (the backlog a start builds).
  double answer_ms = 0;
  double first_frame_ms = 0;
  double start_max_ms = 0;
  double sender_cpu_s = 0;
  double receiver_cpu_s = 0;
  // The senders' CPU seconds by thread name over the measured window: the stages (a GStreamer
  // streaming thread is named for the element that starts it, an encoder's workers for theirs).
  std::vector<std::pair<std::string, double>> sender_threads;
  double seconds = 0;
  double load_before = 0;
  double load_after = 0;

  double sender_ms_per_frame() const;
  double receiver_ms_per_frame() const;
};

// Round r runs `ours` first when r is odd, `bare` first when it is even.
std::vector<RunFigures> run_interleaved(Road& ours,
                                        Road& bare,
                                        const StreamSettings& settings,
                                        const RunnerOptions& options);

// Every run, then for each round the ratios ours / bare, then their medians against the goal.
void print_report(std::ostream& out, const std::vector<RunFigures>& runs, const std::string& ours);

// Starts and stops `road` `cycles` times, each run until its first readable frame, and prints
// the descriptors, threads and resident memory of `watched` (the process the road's sessions
// live in) after the first (the baseline), after every tenth and a quiet minute after the last.
void run_cycles(Road& road,
                const StreamSettings& settings,
                const RunnerOptions& options,
                int cycles,
                pid_t watched,
                std::ostream& out);

// CPU seconds (user and system, all threads) of a process so far; 0 once it is gone.
double cpu_seconds(pid_t pid);

// CPU seconds of each thread of a process so far, summed by thread name.
std::map<std::string, double> thread_cpu_seconds(pid_t pid);

// The 1-minute load average.
double load_average();

// A process's CPU by thread over a stretch (a presenting receiver's stages, which the runner's
// sender split does not cover).
class ThreadSplit {
public:
  void begin(pid_t pid);

  // "<label> CPU % by thread over <s> s: <thread>=<%> ..." for the threads above 0.5 %, the
  // busiest first; empty when no stretch was begun. Ends the stretch.
  std::string end(const std::string& label);

private:
  pid_t pid_ = 0;
  std::map<std::string, double> before_;
  std::uint64_t from_us_ = 0;
};

}  // namespace velmora::glass
