// The receiver window's two hot commands through the harness's stdio bridge, with the GTK shell
// under the test display in a network namespace of the benchmark's own (the receiver on its
// fixed ports, over a Wi-Fi adapter fixture at 127.0.0.1):
//  - get_receiver_pointer_state called at the page's 32 ms poll: round trip p50 and p99;
//  - a window drag as the page sends it, one frame at a time: the window moved by one pixel
//    (set_position), then the surface placed again in the same client rectangle with the page's
//    corner radius and cut-outs; placements per second and their p50 and p99.
// Needs root (namespaces) and DISPLAY (scripts/test-env.sh); the receiver window's own page runs
// beside it and polls too, as it does in the application.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "harness/harness_process.h"
#include "records/json/value.h"
#include "support/netns.h"

namespace {

namespace fs = std::filesystem;
namespace json = velmora::json;
using velmora::harness::testing::HarnessProcess;
using velmora::testing::Netns;

constexpr auto kPagePoll = std::chrono::milliseconds(32);
constexpr int kPolls = 600;        // about 19 s of polling
constexpr int kDragFrames = 2000;  // one pixel each
constexpr int kPageVideoRadius = 14;
constexpr auto kWait = std::chrono::seconds(30);

// One harness for both benchmarks: its start (GTK, WebKit, the receiver) takes seconds.
class ReceiverWindowWorld {
public:
  static ReceiverWindowWorld& get() {
    static ReceiverWindowWorld world;
    return world;
  }

  // Empty when the world is up; otherwise why it is not.
  const std::string& problem() const { return problem_; }

  // The answer line of one call; events in between are skipped.
  std::optional<json::Value> call(const std::string& cmd, const json::Value& args) {
    const int id = ++next_id_;
    harness_->write_line(
        json::write_compact(json::Value{{"id", id}, {"cmd", cmd}, {"args", args}}));
    for (;;) {
      auto line = harness_->read_line(kWait);
      if (!line) {
        return std::nullopt;
      }
      auto value = json::parse(*line);
      if (value && !value->contains("event") && value->contains("id") && (*value)["id"] == id) {
        return *value;
      }
    }
  }

  bool call_ok(const std::string& cmd, const json::Value& args = json::Value::object()) {
    auto answer = call(cmd, args);
    return answer && (*answer)["ok"] == true;
  }

  ~ReceiverWindowWorld() {
    harness_.reset();
    netns_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

private:
  ReceiverWindowWorld() {
    if (std::getenv("DISPLAY") == nullptr) {
      problem_ = "needs the test display (scripts/test-env.sh)";
      return;
    }
    auto made = Netns::create(velmora::testing::unique_netns_name("vrw"));
    if (!made) {
      problem_ = "no network namespace: " + made.error().text;
      return;
    }
    netns_.emplace(std::move(*made));
    if (!velmora::testing::run_ip({"-n", netns_->name(), "link", "set", "lo", "up"})) {
      problem_ = "cannot bring up the namespace's loopback";
      return;
    }
    std::string pattern = (fs::temp_directory_path() / "velmora-bench-rw-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      problem_ = "no temporary folder";
      return;
    }
    dir_ = pattern;
    std::ofstream(dir_ / "adapters.json")
        << R"([{"id":"wlan0","name":"wlan0","type":"wifi","ip":"127.0.0.1",)"
           R"("mac":"02:00:00:00:00:01","status":"connected","speed":null,"wifi_band":"5g",)"
           R"("wifi_ssid":"HomeNet"}])";
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--stdio", "--shell", "gtk", "--autostart", "--data-dir",
                                 (dir_ / "data").string(), "--adapters",
                                 (dir_ / "adapters.json").string()},
        (dir_ / "stderr.txt").string(),
        std::vector<std::string>{"ip", "netns", "exec", netns_->name(), "env",
                                 "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    if (!harness_->started() || !call_ok("start_receiver")) {
      problem_ =
          "the harness did not start the receiver (see " + (dir_ / "stderr.txt").string() + ")";
      return;
    }
    if (!call_ok("create_phone_receiver_window") || !wait_for_window()) {
      problem_ = "the receiver window did not appear";
      return;
    }
  }

  bool wait_for_window() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto state = call("__harness_shell_state", json::Value::object());
      if (state && (*state)["result"]["windows"].contains("phone-receiver-window") &&
          call_ok("get_receiver_pointer_state")) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::optional<Netns> netns_;
  fs::path dir_;
  std::unique_ptr<HarnessProcess> harness_;
  std::string problem_;
  int next_id_ = 0;
};

double percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

// Each call starts on the page's 32 ms grid, as the page's interval timer fires them.
void BM_PointerStateAtPagePoll(benchmark::State& state) {
  auto& world = ReceiverWindowWorld::get();
  if (!world.problem().empty()) {
    state.SkipWithError(world.problem().c_str());
    return;
  }
  std::vector<double> micros;
  micros.reserve(kPolls);
  auto tick = std::chrono::steady_clock::now();
  for (auto _ : state) {
    tick += kPagePoll;
    std::this_thread::sleep_until(tick);
    const auto start = std::chrono::steady_clock::now();
    auto answer = world.call("get_receiver_pointer_state", json::Value::object());
    const auto end = std::chrono::steady_clock::now();
    if (!answer || (*answer)["ok"] != true) {
      state.SkipWithError("get_receiver_pointer_state failed");
      return;
    }
    const double us = std::chrono::duration<double, std::micro>(end - start).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
}

// The drag of the full-height window: per frame one move and one placement, back to back.
void BM_SurfacePlacementsWhileDragged(benchmark::State& state) {
  auto& world = ReceiverWindowWorld::get();
  if (!world.problem().empty()) {
    state.SkipWithError(world.problem().c_str());
    return;
  }
  // The page's windowed placement: the stage below the title strip, its hint and toolbar cut out.
  auto cutouts = json::Value::array();
  cutouts.push_back({{"x", 8}, {"y", 8}, {"width", 160}, {"height", 36}, {"radius", 18}});
  cutouts.push_back({{"x", 290}, {"y", 8}, {"width", 36}, {"height", 36}, {"radius", 18}});
  const json::Value placement{{"x", 0},
                              {"y", 32},
                              {"width", 360},
                              {"height", 640},
                              {"visible", true},
                              {"cutouts", cutouts},
                              {"radius", kPageVideoRadius}};
  if (!world.call_ok("update_receiver_video_surface", placement)) {
    state.SkipWithError("update_receiver_video_surface failed");
    return;
  }
  std::vector<double> micros;
  micros.reserve(kDragFrames);
  int x = 100;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const json::Value move{{"label", "phone-receiver-window"},
                           {"value", {{"x", x++ % 400 + 100}, {"y", 20}}}};
    if (!world.call_ok("plugin:window|set_position", move)) {
      state.SkipWithError("set_position failed");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool placed = world.call_ok("update_receiver_video_surface", placement);
    const auto end = std::chrono::steady_clock::now();
    if (!placed) {
      state.SkipWithError("update_receiver_video_surface failed");
      return;
    }
    const double us = std::chrono::duration<double, std::micro>(end - start).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  state.counters["frames_per_s"] = static_cast<double>(micros.size()) / seconds;
  state.counters["placements_per_s"] = static_cast<double>(micros.size()) /
                                       (std::accumulate(micros.begin(), micros.end(), 0.0) / 1e6);
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
}

BENCHMARK(BM_PointerStateAtPagePoll)
    ->Iterations(kPolls)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SurfacePlacementsWhileDragged)
    ->Iterations(kDragFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
