// The runner waits on the frame log, not on the clock, for the first frame: a start that takes
// long is measured from its own first frame, and how long it took is a figure of its own.
#include "glass/runner.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "support/footprint.h"

namespace velmora::glass {

namespace {

struct CpuMark {
  double sender = 0;
  double receiver = 0;
  std::map<std::string, double> sender_threads;
};

CpuMark cpu_of(const StartedRun& run) {
  CpuMark mark;
  for (pid_t p : run.senders) {
    mark.sender += cpu_seconds(p);
    for (const auto& [name, seconds] : thread_cpu_seconds(p)) {
      mark.sender_threads[name] += seconds;
    }
  }
  for (pid_t p : run.receivers) {
    mark.receiver += cpu_seconds(p);
  }
  return mark;
}

double ms_between(std::uint64_t from_us, std::uint64_t to_us) {
  return to_us >= from_us ? static_cast<double>(to_us - from_us) / 1e3 : 0.0;
}

std::string slug(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return out;
}

RunFigures
measure_run(Road& road, const StreamSettings& settings, const RunnerOptions& options, int round) {
  RunFigures figures;
  figures.road = road.name();
  figures.round = round;
  figures.settings = settings;
  figures.load_before = load_average();
  const auto log_path = options.work_dir / (slug(road.name()) + "_" + std::to_string(settings.fps) +
                                            "fps_round" + std::to_string(round) + ".frames");
  std::filesystem::remove(log_path);
  auto started = road.start(settings, log_path);
  if (!started) {
    figures.failure = started.error();
    road.stop();
    return figures;
  }
  figures.answer_ms = ms_between(started->requested_us, started->answered_us);
  // The first readable frame, looked for in the log as it grows.
  const auto limit = std::chrono::steady_clock::now() + options.first_frame_limit;
  std::uint64_t first = 0;
  while (first == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first = first_readable_us(read_frame_log(log_path.string()), started->requested_us);
  }
  if (first == 0) {
    figures.failure = "no readable frame within " +
                      std::to_string(options.first_frame_limit.count() / 1000) + " s";
    road.stop();
    return figures;
  }
  figures.first_frame_ms = ms_between(started->requested_us, first);
  std::this_thread::sleep_for(options.warm_up);
  const CpuMark before = cpu_of(*started);
  const std::uint64_t from = monotonic_us();
  std::this_thread::sleep_for(options.measured);
  const CpuMark after = cpu_of(*started);
  const std::uint64_t to = monotonic_us();
  road.stop();
  figures.load_after = load_average();
  const auto frames = read_frame_log(log_path.string());
  figures.steady = frame_figures(frames, {from, to});
  figures.start_max_ms = frame_figures(frames, {first, from}).max_ms;
  figures.sender_cpu_s = after.sender - before.sender;
  figures.receiver_cpu_s = after.receiver - before.receiver;
  // A thread that ended inside the window is left out; one born inside it counts from zero.
  for (const auto& [name, seconds] : after.sender_threads) {
    const auto was = before.sender_threads.find(name);
    const double spent = seconds - (was != before.sender_threads.end() ? was->second : 0.0);
    if (spent > 0) {
      figures.sender_threads.emplace_back(name, spent);
    }
  }
  std::ranges::sort(figures.sender_threads,
                    [](const auto& a, const auto& b) { return a.second > b.second; });
  figures.seconds = static_cast<double>(to - from) / 1e6;
  return figures;
}

std::string fixed(double value, int digits = 1) {
  if (std::isinf(value)) {
    return "inf";
  }
  std::ostringstream text;
  text << std::fixed << std::setprecision(digits) << value;
  return text.str();
}

double ratio(double ours, double bare) {
  if (bare == 0) {
    return ours == 0 ? 1.0 : std::numeric_limits<double>::infinity();
  }
  return ours / bare;
}

double median(std::vector<double> values) {
  return percentile(std::move(values), 0.5);
}

// CPU spent while no frame was delivered is spent on nothing: infinite per frame.
double ms_per_frame(double cpu_s, std::size_t frames) {
  if (frames == 0) {
    return cpu_s > 0 ? std::numeric_limits<double>::infinity() : 0;
  }
  return cpu_s * 1e3 / static_cast<double>(frames);
}

}  // namespace

double RunFigures::sender_ms_per_frame() const {
  return ms_per_frame(sender_cpu_s, steady.distinct);
}

double RunFigures::receiver_ms_per_frame() const {
  return ms_per_frame(receiver_cpu_s, steady.distinct);
}

std::vector<RunFigures> run_interleaved(Road& ours,
                                        Road& bare,
                                        const StreamSettings& settings,
                                        const RunnerOptions& options) {
  std::vector<RunFigures> runs;
  for (int round = 1; round <= options.rounds; ++round) {
    Road* order[2] = {&ours, &bare};
    if (round % 2 == 0) {
      std::swap(order[0], order[1]);
    }
    for (Road* road : order) {
      runs.push_back(measure_run(*road, settings, options, round));
    }
  }
  return runs;
}

void print_report(std::ostream& out, const std::vector<RunFigures>& runs, const std::string& ours) {
  out << "road                 fps round  p50ms  p95ms  maxms  fps_out unread  lost  rep  "
         "snd_ms/f rcv_ms/f  answer_ms first_ms start_max_ms  load\n";
  for (const RunFigures& r : runs) {
    out << std::left << std::setw(20) << r.road << std::right << std::setw(4) << r.settings.fps
        << std::setw(6) << r.round;
    if (!r.failure.empty()) {
      out << "  FAILED: " << r.failure << "\n";
      continue;
    }
    const FrameFigures& f = r.steady;
    out << std::setw(7) << fixed(f.p50_ms) << std::setw(7) << fixed(f.p95_ms) << std::setw(7)
        << fixed(f.max_ms) << std::setw(9) << fixed(f.delivered_fps) << std::setw(7) << f.unreadable
        << std::setw(6) << f.lost << std::setw(5) << f.repeated << std::setw(10)
        << fixed(r.sender_ms_per_frame(), 2) << std::setw(9) << fixed(r.receiver_ms_per_frame(), 2)
        << std::setw(11) << fixed(r.answer_ms, 0) << std::setw(9) << fixed(r.first_frame_ms, 0)
        << std::setw(13) << fixed(r.start_max_ms, 0) << std::setw(6) << fixed(r.load_before, 1)
        << "\n";
    if (!r.sender_threads.empty() && r.steady.distinct > 0) {
      out << "    sender ms/frame by thread:";
      constexpr std::size_t kShown = 8;
      for (std::size_t i = 0; i < std::min(kShown, r.sender_threads.size()); ++i) {
        out << " " << r.sender_threads[i].first << " "
            << fixed(r.sender_threads[i].second * 1e3 / static_cast<double>(r.steady.distinct), 2);
      }
      out << "\n";
    }
  }
  std::vector<double> p50, p95, fps, snd, rcv, cpu;
  out << "ratios " << ours
      << " / bare, per round: p50 p95 fps sender_cpu/f receiver_cpu/f "
         "all_cpu/f\n";
  for (const RunFigures& a : runs) {
    if (a.road != ours || !a.failure.empty()) {
      continue;
    }
    for (const RunFigures& b : runs) {
      if (b.road == ours || b.round != a.round || !b.failure.empty() ||
          b.settings.fps != a.settings.fps) {
        continue;
      }
      p50.push_back(ratio(a.steady.p50_ms, b.steady.p50_ms));
      p95.push_back(ratio(a.steady.p95_ms, b.steady.p95_ms));
      fps.push_back(ratio(a.steady.delivered_fps, b.steady.delivered_fps));
      snd.push_back(ratio(a.sender_ms_per_frame(), b.sender_ms_per_frame()));
      rcv.push_back(ratio(a.receiver_ms_per_frame(), b.receiver_ms_per_frame()));
      cpu.push_back(ratio(a.sender_ms_per_frame() + a.receiver_ms_per_frame(),
                          b.sender_ms_per_frame() + b.receiver_ms_per_frame()));
      out << "  " << a.settings.fps << " fps round " << a.round << ": " << fixed(p50.back(), 2)
          << " " << fixed(p95.back(), 2) << " " << fixed(fps.back(), 3) << " "
          << fixed(snd.back(), 2) << " " << fixed(rcv.back(), 2) << " " << fixed(cpu.back(), 2)
          << "\n";
    }
  }
  if (p50.empty()) {
    out << "  no pair of runs to compare\n";
    return;
  }
  auto verdict = [](bool ok) {
    return ok ? "meets" : "MISSES";
  };
  const double m_p50 = median(p50);
  const double m_fps = median(fps);
  const double m_snd = median(snd);
  const double m_cpu = median(cpu);
  out << "median of " << p50.size() << ": p50 " << fixed(m_p50, 2) << " (goal <= 1.10, "
      << verdict(m_p50 <= 1.10) << "), p95 " << fixed(median(p95), 2) << ", fps " << fixed(m_fps, 3)
      << " (goal >= 0.95, " << verdict(m_fps >= 0.95) << "), sender cpu/frame " << fixed(m_snd, 2)
      << " (goal <= 1.10, " << verdict(m_snd <= 1.10) << "), receiver cpu/frame "
      << fixed(median(rcv), 2) << ", all cpu/frame " << fixed(m_cpu, 2) << "\n";
}

void run_cycles(Road& road,
                const StreamSettings& settings,
                const RunnerOptions& options,
                int cycles,
                pid_t watched,
                std::ostream& out) {
  auto row = [&](const std::string& when) {
    const testing::Footprint f = testing::footprint(watched);
    out << std::left << std::setw(22) << when << std::right << " descriptors " << std::setw(5)
        << f.descriptors << "  threads " << std::setw(4) << f.threads << "  rss_mib "
        << fixed(static_cast<double>(f.rss_kib) / 1024.0) << "  load " << fixed(load_average())
        << std::endl;
  };
  const auto log_path = options.work_dir / (slug(road.name()) + "_cycles.frames");
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    std::filesystem::remove(log_path);
    auto started = road.start(settings, log_path);
    std::uint64_t first = 0;
    const auto limit = std::chrono::steady_clock::now() + options.first_frame_limit;
    while (started && first == 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      first = first_readable_us(read_frame_log(log_path.string()), started->requested_us);
    }
    road.stop();
    if (!started || first == 0) {
      out << "cycle " << cycle << " failed: " << (started ? "no readable frame" : started.error())
          << std::endl;
    }
    // The first session loads what stays loaded (plug-ins, pools): the baseline.
    if (cycle == 1 || cycle % 10 == 0 || cycle == cycles) {
      row("after cycle " + std::to_string(cycle));
    }
  }
  std::this_thread::sleep_for(std::chrono::minutes(1));
  row("a minute later");
}

namespace {

// User and system seconds from a /proc stat file's text.
double stat_cpu_seconds(const std::string& text) {
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) {
    fields >> skip;
  }
  double utime = 0;
  double stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

double cpu_seconds(pid_t pid) {
  return stat_cpu_seconds(file_text("/proc/" + std::to_string(pid) + "/stat"));
}

std::map<std::string, double> thread_cpu_seconds(pid_t pid) {
  std::map<std::string, double> by_name;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = file_text(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') {
      name.pop_back();
    }
    // A thread gone between the listing and the read has no stat text left and counts as 0.
    by_name[name.empty() ? "?" : name] += stat_cpu_seconds(file_text(task.path() / "stat"));
  }
  return by_name;
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

void ThreadSplit::begin(pid_t pid) {
  pid_ = pid;
  before_ = thread_cpu_seconds(pid);
  from_us_ = monotonic_us();
}

std::string ThreadSplit::end(const std::string& label) {
  if (pid_ == 0) {
    return {};
  }
  const double seconds = static_cast<double>(monotonic_us() - from_us_) / 1e6;
  std::vector<std::pair<double, std::string>> spent;
  for (const auto& [name, cpu] : thread_cpu_seconds(pid_)) {
    const auto before = before_.find(name);
    const double used = cpu - (before == before_.end() ? 0.0 : before->second);
    if (used > 0.005 * seconds) {
      spent.emplace_back(used, name);
    }
  }
  std::ranges::sort(spent, std::greater<>());
  std::ostringstream out;
  out << label << " CPU % by thread over " << std::fixed << std::setprecision(1) << seconds
      << " s:";
  for (const auto& [used, name] : spent) {
    out << " " << name << "=" << 100.0 * used / seconds;
  }
  pid_ = 0;
  before_.clear();
  return out.str();
}

}  // namespace velmora::glass
