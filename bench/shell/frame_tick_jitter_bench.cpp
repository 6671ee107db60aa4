// Does a burst of logging disturb the frame tick? Runs the frame-tick task on a runtime thread at
// 60 FPS for 5 s quiet, then 5 s while another thread logs 1,000 lines a second through the
// application's sinks (file, standard output, "log://log"), and prints the tick spacing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "app/frame_tick.h"
#include "app/log_sinks.h"
#include "logging/logging.h"

namespace {

using namespace velmora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFps = 60;
constexpr auto kPhase = 5s;
constexpr int kLinesPerSecond = 1000;

std::vector<double> tick_spacing_ms(bool with_logging) {
  std::mutex mutex;
  std::vector<Clock::time_point> ticks;
  auto deps = app::real_frame_tick_deps();
  auto emit = deps.emit_tick;
  deps.emit_tick = [&, emit] {
    {
      std::lock_guard lock(mutex);
      ticks.push_back(Clock::now());
    }
    emit();
  };
  auto running = std::make_shared<std::atomic<bool>>(true);
  boost::asio::io_context runtime;
  boost::asio::co_spawn(
      runtime, app::run_frame_tick_task(running, app::frame_tick_period(kFps), std::move(deps)),
      boost::asio::detached);
  std::thread runtime_thread([&runtime] { runtime.run(); });

  auto started = Clock::now();
  if (with_logging) {
    auto log = logging::get("velmoracast_desktop::bench");
    const auto gap = std::chrono::microseconds(1'000'000 / kLinesPerSecond);
    int line = 0;
    for (auto next = started; next < started + kPhase; next += gap) {
      std::this_thread::sleep_until(next);
      log->info("[Bench] burst line {} of a steady {} lines per second", ++line, kLinesPerSecond);
    }
  } else {
    std::this_thread::sleep_until(started + kPhase);
  }
  running->store(false);
  runtime_thread.join();

  std::vector<double> spacing;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    spacing.push_back(std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
  }
  return spacing;
}

void report(const char* label, std::vector<double> spacing) {
  if (spacing.empty()) {
    std::fprintf(stderr, "%s: no ticks\n", label);
    return;
  }
  const double period = static_cast<double>(app::frame_tick_period(kFps).count());
  double worst = 0;
  for (double s : spacing) {
    worst = std::max(worst, std::abs(s - period));
  }
  std::sort(spacing.begin(), spacing.end());
  auto at = [&](double q) {
    return spacing[static_cast<std::size_t>(q * (spacing.size() - 1))];
  };
  std::fprintf(stderr,
               "%-14s ticks %4zu  spacing ms: median %6.2f  p1 %6.2f  p99 %6.2f  max %6.2f  "
               "worst |spacing - %.0f| %6.2f\n",
               label, spacing.size() + 1, at(0.5), at(0.01), at(0.99), spacing.back(), period,
               worst);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/velmora-tick-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  auto sinks = app::make_log_sinks(dir, "Velmora投屏", false);
  if (!sinks) {
    std::fprintf(stderr, "%s\n", sinks.error().c_str());
    return 1;
  }
  logging::install_sinks(std::move(*sinks), spdlog::level::debug);
  // The standard-output sink stays in the path; its lines go nowhere, the figures to stderr.
  int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDOUT_FILENO);
  ::close(null_fd);

  report("quiet", tick_spacing_ms(false));
  report("1000 lines/s", tick_spacing_ms(true));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
