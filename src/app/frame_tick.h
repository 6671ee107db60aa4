// The frame-tick task: "frame-tick" events at a fixed period while its running flag is set,
// first at once, never a burst of missed ticks after a stall.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/managed_states.h"

namespace velmora::app {

using TickClock = std::chrono::steady_clock;

// 1000 / fps with integer division, fps 0 counting as 1, and at least 1 ms (a period of 0 is
// not a timer period).
std::chrono::milliseconds frame_tick_period(std::uint32_t fps);

// The first point of the grid start + k * period (k >= 1) that lies strictly after `now`.
TickClock::time_point next_tick_after(TickClock::time_point start,
                                      std::chrono::milliseconds period,
                                      TickClock::time_point now);

struct FrameTickDeps {
  std::function<TickClock::time_point()> now;
  // Resumes at or after `deadline`.
  std::function<boost::asio::awaitable<void>(TickClock::time_point deadline)> sleep_until;
  std::function<void()> emit_tick;
};

// Ticks until `running` is seen cleared after a wait; emits nothing after that.
boost::asio::awaitable<void>
run_frame_tick_task(RunningFlag running, std::chrono::milliseconds period, FrameTickDeps deps);

// Real clock, an asio timer on the current executor, and "frame-tick" through ipc::emit.
FrameTickDeps real_frame_tick_deps();

// What the two commands do around the task. `spawn` starts the task on the runtime; both
// print their line to standard output. A poisoned state is a broken invariant (aborts).
void start_frame_tick(FrameTickState& state,
                      std::uint32_t fps,
                      const std::function<void(boost::asio::awaitable<void>)>& spawn,
                      FrameTickDeps deps);
void stop_frame_tick(FrameTickState& state);

// "[Backend] Started frame tick at <fps> FPS (<period>ms)".
std::string frame_tick_started_line(std::uint32_t fps, std::chrono::milliseconds period);

}  // namespace velmora::app
