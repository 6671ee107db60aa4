// Frame-tick task and its two commands' bodies.
#include "app/frame_tick.h"

#include <cstdio>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ipc/ipc.h"

namespace velmora::app {

std::chrono::milliseconds frame_tick_period(std::uint32_t fps) {
  std::uint32_t rate = fps == 0 ? 1 : fps;
  std::uint32_t period = 1000 / rate;
  return std::chrono::milliseconds(period == 0 ? 1 : period);
}

TickClock::time_point next_tick_after(TickClock::time_point start,
                                      std::chrono::milliseconds period,
                                      TickClock::time_point now) {
  if (now < start) {
    return start + period;
  }
  auto steps = (now - start) / period;
  return start + (steps + 1) * period;
}

boost::asio::awaitable<void>
run_frame_tick_task(RunningFlag running, std::chrono::milliseconds period, FrameTickDeps deps) {
  const auto start = deps.now();
  auto deadline = start;  // the first tick is due at once
  for (;;) {
    co_await deps.sleep_until(deadline);
    const auto woke = deps.now();
    if (!running->load()) {
      co_return;
    }
    deps.emit_tick();
    // A late wake-up fires once; the grid points that passed meanwhile are skipped, not fired.
    auto next = deadline + period;
    if (woke >= next) {
      next = next_tick_after(start, period, woke);
    }
    deadline = next;
  }
}

FrameTickDeps real_frame_tick_deps() {
  return {
      .now = [] { return TickClock::now(); },
      .sleep_until = [](TickClock::time_point deadline) -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
        co_await timer.async_wait(boost::asio::use_awaitable);
      },
      .emit_tick = [] { ipc::emit_value("frame-tick", nullptr); },
  };
}

std::string frame_tick_started_line(std::uint32_t fps, std::chrono::milliseconds period) {
  return "[Backend] Started frame tick at " + std::to_string(fps) + " FPS (" +
         std::to_string(period.count()) + "ms)";
}

void start_frame_tick(FrameTickState& state,
                      std::uint32_t fps,
                      const std::function<void(boost::asio::awaitable<void>)>& spawn,
                      FrameTickDeps deps) {
  auto guard = state.running.lock_or_abort();
  (*guard)->store(false);
  auto flag = std::make_shared<std::atomic<bool>>(true);
  *guard = flag;
  auto period = frame_tick_period(fps);
  spawn(run_frame_tick_task(flag, period, std::move(deps)));
  std::printf("%s\n", frame_tick_started_line(fps, period).c_str());
  std::fflush(stdout);
}

void stop_frame_tick(FrameTickState& state) {
  auto guard = state.running.lock_or_abort();
  (*guard)->store(false);
  std::printf("[Backend] Stopped frame tick\n");
  std::fflush(stdout);
}

}  // namespace velmora::app
