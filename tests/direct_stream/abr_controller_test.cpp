// The bitrate controller on an injected clock: each scenario drives one controller through its
// entry points and compares every decision it published, in order, and the controller's own
// log lines it must have written on the way.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "direct_stream/abr_controller.h"
#include "fakes/captured_log.h"

namespace velmora::direct_stream {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

constexpr std::string_view kCreationNote = "log pontiro-adaptive | ABR 动态升降档功能已被关闭";

std::string describe(const AbrDecision& decision) {
  return std::visit(
      [](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, AbrDecision::SetBitrate>) {
          return fmt::format("bitrate {} {}", d.bps, d.reason);
        } else if constexpr (std::is_same_v<D, AbrDecision::SetFpsCap>) {
          return fmt::format("fps {} {}", d.fps, d.reason);
        } else {
          return "log " + d.message;
        }
      },
      decision.value);
}

// A controller whose clock only moves when the scenario says so.
struct Rig {
  Rig(std::uint32_t max_kbps, double sender_fps)
      : controller(
            QualityTier::high,
            max_kbps,
            [this](const AbrDecision& d) { decisions.push_back(describe(d)); },
            [this] { return now; }) {
    controller.set_sender_fps(sender_fps);
  }

  Instant now{std::chrono::seconds(1000)};
  std::vector<std::string> decisions;
  AbrController controller;
};

using Action = std::function<void(Rig&)>;

Action after(std::chrono::milliseconds delay) {
  return [delay](Rig& rig) {
    rig.now += delay;
  };
}

Action report(TvHealthReport r) {
  return [r](Rig& rig) {
    rig.controller.abr_evaluate(r);
  };
}

Action congestion(std::string reason) {
  return [reason](Rig& rig) {
    rig.controller.abr_on_sender_congestion(reason);
  };
}

Action queue_healthy() {
  return [](Rig& rig) {
    rig.controller.abr_on_queue_healthy();
  };
}

Action set_bitrate(std::uint32_t bps) {
  return [bps](Rig& rig) {
    rig.controller.abr_set_bitrate(bps, "test");
  };
}

Action set_fps_cap(std::uint32_t fps) {
  return [fps](Rig& rig) {
    rig.controller.abr_set_fps_cap(fps, "test");
  };
}

Action sender_fps(double fps) {
  return [fps](Rig& rig) {
    rig.controller.set_sender_fps(fps);
  };
}

// Puts a marker among the decisions, so a scenario shows which step published what.
Action mark(std::string text) {
  return [text](Rig& rig) {
    rig.decisions.push_back("mark " + text);
  };
}

Action repeat(int times, std::vector<Action> actions) {
  return [times, actions](Rig& rig) {
    for (int i = 0; i < times; ++i) {
      for (const Action& a : actions) {
        a(rig);
      }
    }
  };
}

// A clean report: round trip and loss present and low, the television keeping up at 30 fps.
TvHealthReport clean(std::uint32_t rtt = 50, float loss = 0.0F) {
  return TvHealthReport{
      .fps = 30, .rtt_ms = rtt, .loss_percent = loss, .recv_video_fps = 30, .render_fps = 30};
}

TvHealthReport overloaded() {
  TvHealthReport r = clean();
  r.overloaded = true;
  return r;
}

TvHealthReport rtt_only(std::uint32_t rtt) {
  return TvHealthReport{.rtt_ms = rtt};
}

struct Scenario {
  std::string name;
  std::uint32_t max_kbps;
  double sender_fps;
  std::vector<Action> actions;
  std::vector<std::string> decisions{};  // after the creation note
  std::vector<std::string> logs{};       // must appear in this order among the log records
  std::uint32_t final_fps_cap = 0;       // 0: not checked
  std::chrono::nanoseconds final_recovery_wait{0};
};

std::string hold_line(std::uint32_t kbps) {
  return fmt::format("log pontiro-adaptive | 连续发送拥塞命中，保持当前 1080p 分辨率配置 "
                     "(native_queue_full|bitrate={}kbps|tier=High)",
                     kbps);
}

const std::string kStableLine =
    "log pontiro-adaptive | 网络长期稳定，已达到当前档位满血状态 (stable_at_max_bitrate_wait_3s)";

std::vector<Scenario> scenarios() {
  return {
      {
          .name = "floor rounds up to the next step",
          .max_kbps = 4000,
          .sender_fps = 30,
          .actions = {set_bitrate(1'500'000)},
          .decisions = {"bitrate 2600000 test"},
      },
      {
          .name = "severe report drops bitrate then cap, debounced for 200 ms",
          .max_kbps = 4000,
          .sender_fps = 30,
          .actions = {report(overloaded()), after(199ms), report(overloaded()), mark("199 ms"),
                      after(1ms), report(overloaded())},
          .decisions = {"bitrate 2800000 receiver_health", "fps 20 receiver_health", "mark 199 ms",
                        // the floor of cap 20 at 30 sent fps is 1,666,666
                        "bitrate 2000000 receiver_health", "fps 15 receiver_health"},
          .logs = {"info|ABR: triggering fast drop due to congestion. instant=true, streak=0",
                   "info|ABR: triggering fast drop due to congestion. instant=true, streak=0"},
          .final_fps_cap = 15,
      },
      {
          .name = "ceiling below the floor yields the floor; no rise from the start",
          .max_kbps = 1000,
          .sender_fps = 10,
          .actions = {queue_healthy(), set_bitrate(0), sender_fps(30), set_bitrate(1'000'000)},
          .decisions = {"bitrate 1500000 test", "bitrate 2500000 test"},
          .logs = {"info|ABR: slow rise check: current_bps=1000000, max_bps=1000000, "
                   "current_fps=30, max_fps=30",
                   "info|ABR: reached max bitrate, start timer"},
      },
      {
          .name = "panic at an average round trip of 4333 ms, then the 3 s window forgets",
          .max_kbps = 4000,
          .sender_fps = 30,
          .actions = {report(rtt_only(3000)), after(1s), report(rtt_only(3000)), after(1s),
                      report(rtt_only(7000)), after(3100ms), report(rtt_only(100))},
          .decisions =
              {"bitrate 2800000 receiver_health", "fps 20 receiver_health",
               "bitrate 2000000 receiver_health", "fps 15 receiver_health",
               "log pontiro-adaptive | 极度拥塞(RTT>4000ms)，触发紧急避险，瞬间砍码率至底线",
               "bitrate 1600000 avg_rtt_panic_4333ms", "fps 10 avg_rtt_panic_4333ms",
               "log pontiro-adaptive-periodic | High | Bitrate: 1600kbps | Cap: 10fps | "
               "RTT: 100ms | Loss: 0.0% | SFPS: 30.0 | RFPS: 0 | State: UNSTABLE | "
               "Scene: Dynamic(Video/Game)"},
          .logs = {"warning|ABR: PANIC DROP! Avg RTT is 4333ms",
                   "info|ABR: unreliable recovery evidence. fps=0, target=10, overloaded=false, "
                   "rtt=Some(100), loss=None",
                   "info|ABR: waiting for recovery stable window"},
          .final_fps_cap = 10,
          .final_recovery_wait = 20s,
      },
      {
          .name = "recovery wait returns to 3.333 s after 13.333 s without congestion",
          .max_kbps = 4000,
          .sender_fps = 30,
          .actions = {report(rtt_only(5000)), after(13333ms), queue_healthy(), after(1ms),
                      queue_healthy()},
          .decisions =
              {"log pontiro-adaptive | 极度拥塞(RTT>4000ms)，触发紧急避险，瞬间砍码率至底线",
               "bitrate 2600000 avg_rtt_panic_5000ms", "fps 10 avg_rtt_panic_5000ms",
               // 13.333 s is not yet more than 13.333 s: the rise comes first
               "fps 15 slow_rise_fps", "bitrate 3600000 queue_healthy",
               "log pontiro-adaptive | 连续 13s 无拥塞，网络恢复平稳，重置升档等待期至 3s"},
          .logs = {"info|ABR: waiting for slow rise cooldown"},
          .final_fps_cap = 15,
          .final_recovery_wait = 3333ms,
      },
      {
          .name = "a clean report ends the mild streak; two mild reports in a row drop",
          .max_kbps = 4000,
          .sender_fps = 30,
          .actions = {report(clean(50, 2.5F)), after(100ms), report(clean()), after(100ms),
                      report(clean(50, 2.5F)), after(100ms), report(clean(50, 2.5F))},
          .decisions = {"bitrate 2800000 receiver_health", "fps 20 receiver_health"},
          .logs = {"info|ABR: transient congestion detected, streak=1",
                   "info|ABR: healthy_report_streak=1",
                   "info|ABR: transient congestion detected, streak=1",
                   "info|ABR: transient congestion detected, streak=2",
                   "info|ABR: triggering fast drop due to congestion. instant=false, streak=2"},
      },
      {
          .name = "render bottleneck below half the received rate",
          .max_kbps = 4000,
          .sender_fps = 30,
          .actions = {report(TvHealthReport{.fps = 30,
                                            .rtt_ms = 50,
                                            .loss_percent = 0.0F,
                                            .recv_video_fps = 30,
                                            .render_fps = 15}),
                      report(TvHealthReport{.fps = 30,
                                            .rtt_ms = 50,
                                            .loss_percent = 0.0F,
                                            .recv_video_fps = 30,
                                            .render_fps = 14})},
          .decisions = {"bitrate 2800000 tv_render_bottleneck", "fps 20 tv_render_bottleneck"},
          .logs = {"info|ABR: unreliable recovery evidence. fps=30, target=30, overloaded=false, "
                   "rtt=Some(50), loss=Some(0.0)",
                   "info|ABR: triggering fast drop due to congestion. instant=true, streak=0"},
      },
      {
          .name = "render check caps to the television's rate when the sender keeps up",
          .max_kbps = 4000,
          .sender_fps = 25,
          .actions = {report(TvHealthReport{.fps = 22,
                                            .rtt_ms = 50,
                                            .loss_percent = 0.5F,
                                            .recv_video_fps = 22,
                                            .render_fps = 22}),
                      sender_fps(29),
                      report(TvHealthReport{.fps = 22,
                                            .rtt_ms = 50,
                                            .loss_percent = 0.5F,
                                            .recv_video_fps = 22,
                                            .render_fps = 22})},
          .decisions = {"fps 20 receiver_render_fps"},
          .final_fps_cap = 20,
      },
      {
          .name = "rises wait 4 s after a drop and 1.333 s after a rise, then the max timer",
          .max_kbps = 4000,
          .sender_fps = 30,
          .actions = {congestion("tcp_write_timeout"), after(3999ms), queue_healthy(), after(1ms),
                      queue_healthy(), after(1332ms), queue_healthy(), mark("1.332 s"), after(1ms),
                      queue_healthy(), after(1333ms), queue_healthy(), after(3333ms),
                      queue_healthy(), after(1ms), queue_healthy(), queue_healthy()},
          .decisions = {"bitrate 2800000 tcp_write_timeout", "fps 20 tcp_write_timeout",
                        "fps 30 slow_rise_fps", "bitrate 3800000 queue_healthy", "mark 1.332 s",
                        "bitrate 4000000 queue_healthy", kStableLine},
          .logs = {"info|ABR: waiting for recovery stable window",
                   "info|ABR: slow rise check: current_bps=2800000, max_bps=4000000, "
                   "current_fps=20, max_fps=30",
                   "info|ABR: waiting for slow rise cooldown",
                   "info|ABR: reached max bitrate, start timer",
                   "info|ABR: time at max bitrate: 3.333s, need: 3.333s",
                   "info|ABR: time at max bitrate: 3.334s, need: 3.333s",
                   "info|ABR: reached max bitrate, start timer"},
      },
      {
          .name = "frame-rate ladder 10, 15, 20, 30 only while the sender keeps up",
          .max_kbps = 4000,
          .sender_fps = 30,
          .actions = {set_fps_cap(10), queue_healthy(), sender_fps(11), after(1333ms),
                      queue_healthy(), sender_fps(12), after(1333ms), queue_healthy(),
                      sender_fps(30), after(1333ms), queue_healthy()},
          .decisions = {"fps 10 test", "fps 15 slow_rise_fps", "fps 20 slow_rise_fps",
                        "fps 30 slow_rise_fps"},
          .logs = {"info|ABR: skipping fps upgrade. sender_fps=11.0 is bottlenecked below "
                   "current_fps_cap=15"},
          .final_fps_cap = 30,
      },
      {
          .name = "a report-driven rise needs two reliable healthy reports in a row",
          .max_kbps = 4000,
          .sender_fps = 30,
          .actions = {set_bitrate(3'000'000), report(clean()), report(clean(0)), report(clean()),
                      report(clean())},
          .decisions = {"bitrate 3000000 test", "bitrate 4000000 receiver_health_recover"},
          .logs = {"info|ABR: waiting for healthy streak, current=1",
                   "info|ABR: unreliable recovery evidence. fps=30, target=30, "
                   "overloaded=false, rtt=Some(0), loss=Some(0.0)",
                   "info|ABR: waiting for healthy streak, current=0",
                   "info|ABR: waiting for healthy streak, current=1",
                   "info|ABR: healthy_report_streak=2"},
      },
      {
          .name = "twelve queue-full hits near the floor hold once per 12 s",
          .max_kbps = 1560,
          .sender_fps = 10,
          // 1,560,000 bit/s stays within 80,000 of the floor (1,500,000 at 10 sent fps), and
          // drops leave it there. Hits every 100 ms: the twelfth at 1.1 s holds, the 24 after it
          // only drop; the first hit after the 12 s lock-out starts a new run that holds again.
          .actions = {congestion("native_queue_full"),
                      repeat(11, {after(100ms), congestion("native_queue_full")}),
                      repeat(24, {after(100ms), congestion("native_queue_full")}),
                      // 12 s after the hold exactly: the lock-out is over
                      after(9600ms), congestion("native_queue_full"),
                      repeat(11, {after(100ms), congestion("native_queue_full")})},
          .decisions = {"fps 20 native_queue_full", "fps 15 native_queue_full",
                        "fps 10 native_queue_full", hold_line(1560), hold_line(1560)},
      },
      {
          .name = "a hit run is cut after 1.5 s and oversized frames never count",
          .max_kbps = 1500,
          .sender_fps = 10,
          .actions = {repeat(11, {congestion("native_queue_full"), after(150ms)}), after(100ms),
                      congestion("native_queue_full"),
                      repeat(12, {after(10ms), congestion("oversized_iframe")})},
          .decisions = {"fps 20 native_queue_full", "fps 15 native_queue_full",
                        "fps 10 native_queue_full"},
      },
      {
          .name = "periodic line at the maximum, every 3 s",
          .max_kbps = 4000,
          .sender_fps = 30,
          .actions = {after(2999ms), report(clean(50, 0.5F)), after(1ms), report(clean(50, 0.5F)),
                      after(2999ms), report(clean(50, 0.5F))},
          .decisions = {"log pontiro-adaptive-periodic | High | Bitrate: 4000kbps | Cap: 30fps | "
                        "RTT: 50ms | Loss: 0.5% | SFPS: 30.0 | RFPS: 30 | State: STABLE_MAX | "
                        "Scene: Dynamic(Video/Game)"},
      },
      {
          .name = "periodic line while congested",
          .max_kbps = 4000,
          .sender_fps = 15,
          .actions = {after(3s), report(TvHealthReport{.fps = 15,
                                                       .rtt_ms = 50,
                                                       .loss_percent = 2.5F,
                                                       .recv_video_fps = 15,
                                                       .render_fps = 15})},
          .decisions = {"log pontiro-adaptive-periodic | High | Bitrate: 4000kbps | Cap: 30fps | "
                        "RTT: 50ms | Loss: 2.5% | SFPS: 15.0 | RFPS: 15 | State: CONGESTED | "
                        "Scene: Mixed(Scroll/Anim)"},
          .logs = {"info|ABR: unreliable recovery evidence. fps=15, target=30, overloaded=false, "
                   "rtt=Some(50), loss=Some(2.5)"},
      },
      {
          .name = "periodic line while recovering",
          .max_kbps = 4000,
          .sender_fps = 30,
          .actions = {set_bitrate(3'000'000), after(3s), report(clean())},
          .decisions = {"bitrate 3000000 test",
                        "log pontiro-adaptive-periodic | High | Bitrate: 3000kbps | Cap: 30fps | "
                        "RTT: 50ms | Loss: 0.0% | SFPS: 30.0 | RFPS: 30 | State: RECOVERING | "
                        "Scene: Dynamic(Video/Game)"},
      },
      {
          .name = "periodic line without evidence",
          .max_kbps = 4000,
          .sender_fps = 5,
          .actions = {after(3s), report(TvHealthReport{})},
          .decisions = {"log pontiro-adaptive-periodic | High | Bitrate: 4000kbps | Cap: 30fps | "
                        "RTT: 0ms | Loss: 0.0% | SFPS: 5.0 | RFPS: 0 | State: UNSTABLE | "
                        "Scene: Static(Doc/Web)"},
          .logs = {"info|ABR: unreliable recovery evidence. fps=0, target=30, overloaded=false, "
                   "rtt=None, loss=None"},
      },
  };
}

class AbrScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(AbrScenarioTest, PublishesTheDecisions) {
  const Scenario& s = GetParam();
  velmora::testing::CapturedLog log;
  Rig rig(s.max_kbps, s.sender_fps);
  ASSERT_EQ(rig.decisions, std::vector<std::string>{std::string(kCreationNote)});
  rig.decisions.clear();
  for (const Action& action : s.actions) {
    action(rig);
  }
  EXPECT_EQ(rig.decisions, s.decisions);

  const std::vector<std::string> records = log.records();
  auto at = records.begin();
  for (const std::string& expected : s.logs) {
    at = std::find(at, records.end(), expected);
    ASSERT_NE(at, records.end()) << "missing, or out of order: " << expected;
    ++at;
  }
  if (s.final_fps_cap != 0) {
    EXPECT_EQ(rig.controller.fps_cap(), s.final_fps_cap);
  }
  if (s.final_recovery_wait != 0ns) {
    EXPECT_EQ(rig.controller.recovery_wait(), s.final_recovery_wait);
  }
}

INSTANTIATE_TEST_SUITE_P(Controller,
                         AbrScenarioTest,
                         ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name;
                           for (char c : info.param.name) {
                             name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                           }
                           return name;
                         });

// The session's slot gets a controller at the record's tier (values above High taken as High),
// and a later start replaces it.
TEST(AbrControllerSlot, InstallsAndReplaces) {
  AbrSharedState rate = new_abr_shared_state(1920, 1080, 30, 6000);
  **rate.tier->lock() = 7;
  std::vector<std::string> published;
  install_abr_controller(rate, 6000,
                         [&](const AbrDecision& d) { published.push_back(describe(d)); });
  AbrControllerPtr first = **rate.controller->lock();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tier(), QualityTier::high);
  EXPECT_EQ(first->bitrate(), 6'000'000U);
  EXPECT_EQ(first->max_bitrate(), 6'000'000U);
  EXPECT_EQ(first->fps_cap(), 30U);
  EXPECT_EQ(published, std::vector<std::string>{std::string(kCreationNote)});

  **rate.tier->lock() = 1;
  install_abr_controller(rate, 2000, {});
  AbrControllerPtr second = **rate.controller->lock();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->tier(), QualityTier::low);
  EXPECT_EQ(second->bitrate(), 2'000'000U);
}

}  // namespace
}  // namespace velmora::direct_stream
