// The receiver window's two hot commands through the harness's stdio bridge, with the GTK shell
// under the test display in a network namespace of the benchmark's own (the receiver on its
// fixed ports, over a Wi-Fi adapter fixture at 127.0.0.1):
//  - get_receiver_pointer_state called at the page's 32 ms poll: round trip p50 and p99;
//  - a window drag as the page sends it, one frame at a time: the window moved by one pixel
//    (set_position), then the surface placed again in the same client rectangle with the page's
//    corner radius and cut-outs; placements per second and their p50 and p99.
// Needs root (namespaces) and DISPLAY (scripts/test-env.sh); the receiver window's own page runs
// beside it and polls too, as it does in the application.
//
// The poll runs under a load of the benchmark's own: RECEIVER_BENCH_SPINNERS busy threads (default
// one per processor). With RECEIVER_BENCH_BEFORE=<a harness binary of an earlier build> a
// second world runs that binary, and the poll alternates between the two in rounds under the same
// load: p50/p99 "after" (this build) and "before" from one run. Beside each poll the benchmark
// asks the X server itself what a poll asks of it (the pointer, one coordinate translation), on a
// connection of its own: x_p50/x_p99, the share no change in the harness can take away.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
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

// About 19 s of polling per world; RECEIVER_BENCH_POLLS for more.
int poll_count() {
  const char* text = std::getenv("RECEIVER_BENCH_POLLS");
  return text == nullptr ? 600 : std::max(100, std::atoi(text));
}

constexpr int kPollsPerRound = 50;
constexpr int kDragFrames = 2000;  // one pixel each
constexpr int kPageVideoRadius = 14;
constexpr auto kWait = std::chrono::seconds(30);

// One harness for both benchmarks: its start (GTK, WebKit, the receiver) takes seconds.
class ReceiverWindowWorld {
public:
  static ReceiverWindowWorld& get() {
    static ReceiverWindowWorld world({});
    return world;
  }

  // The world of RECEIVER_BENCH_BEFORE's binary; null when not asked for.
  static ReceiverWindowWorld* before() {
    static const char* program = std::getenv("RECEIVER_BENCH_BEFORE");
    if (program == nullptr || *program == '\0') {
      return nullptr;
    }
    static ReceiverWindowWorld world(program);
    return &world;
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
  // An empty `program`: this build's harness.
  explicit ReceiverWindowWorld(const std::string& program) {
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
    std::vector<std::string> launcher{
        "ip", "netns", "exec", netns_->name(), "env", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    if (!program.empty()) {
      // The other binary in place of the one HarnessProcess names.
      launcher.insert(launcher.end(), {"sh", "-c", R"(shift; exec "$0" "$@")", program});
    }
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--stdio", "--shell", "gtk", "--autostart", "--data-dir",
                                 (dir_ / "data").string(), "--adapters",
                                 (dir_ / "adapters.json").string()},
        (dir_ / "stderr.txt").string(), launcher);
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

// Busy threads, one per spinner, until destroyed.
class Load {
public:
  explicit Load(unsigned spinners) {
    for (unsigned i = 0; i < spinners; ++i) {
      threads_.emplace_back([this] {
        std::uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) {
          n = n * 6364136223846793005ULL + 1442695040888963407ULL;
        }
        sink_.fetch_add(n, std::memory_order_relaxed);
      });
    }
  }

  ~Load() {
    stop_ = true;
    for (auto& t : threads_) {
      t.join();
    }
  }

  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

unsigned spinner_count() {
  if (const char* text = std::getenv("RECEIVER_BENCH_SPINNERS")) {
    return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

double one_minute_load() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// One poll on the page's 32 ms grid: its round trip in microseconds, or none when it failed.
std::optional<double> poll_once(ReceiverWindowWorld& world,
                                std::chrono::steady_clock::time_point& tick) {
  tick += kPagePoll;
  std::this_thread::sleep_until(tick);
  const auto start = std::chrono::steady_clock::now();
  auto answer = world.call("get_receiver_pointer_state", json::Value::object());
  const auto end = std::chrono::steady_clock::now();
  if (!answer || (*answer)["ok"] != true) {
    return std::nullopt;
  }
  return std::chrono::duration<double, std::micro>(end - start).count();
}

// The X server's round trips of one poll, in microseconds.
double x_round_trips_us(Display* display) {
  const auto start = std::chrono::steady_clock::now();
  const Window root = DefaultRootWindow(display);
  Window root_back = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned mask = 0;
  XQueryPointer(display, root, &root_back, &child, &root_x, &root_y, &x, &y, &mask);
  XTranslateCoordinates(display, root, root, root_x, root_y, &x, &y, &child);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

// Each call starts on the page's 32 ms grid, as the page's interval timer fires them. With a
// "before" world, rounds alternate between the two worlds, so both see the same load.
void BM_PointerStateAtPagePoll(benchmark::State& state) {
  auto& world = ReceiverWindowWorld::get();
  if (!world.problem().empty()) {
    state.SkipWithError(world.problem().c_str());
    return;
  }
  ReceiverWindowWorld* before = ReceiverWindowWorld::before();
  if (before != nullptr && !before->problem().empty()) {
    state.SkipWithError(("before: " + before->problem()).c_str());
    return;
  }
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) {
    state.SkipWithError("cannot open the display");
    return;
  }
  std::vector<double> micros;
  std::vector<double> before_micros;
  std::vector<double> x_micros;
  std::vector<double> main_micros;
  const auto polls = static_cast<std::size_t>(poll_count());
  micros.reserve(polls);
  before_micros.reserve(polls);
  x_micros.reserve(polls);
  const Load load(spinner_count());
  // The load average follows the spinners within a few seconds.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double load_at_start = one_minute_load();
  auto tick = std::chrono::steady_clock::now();
  int in_round = 0;
  for (auto _ : state) {
    auto us = poll_once(world, tick);
    if (!us) {
      state.SkipWithError("get_receiver_pointer_state failed");
      return;
    }
    micros.push_back(*us);
    state.SetIterationTime(*us / 1e6);
    x_micros.push_back(x_round_trips_us(display.get()));
    const auto asked = std::chrono::steady_clock::now();
    if (!world.call_ok("__harness_shell_state")) {
      state.SkipWithError("__harness_shell_state failed");
      return;
    }
    main_micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - asked)
            .count());
    if (before != nullptr && ++in_round == kPollsPerRound) {
      in_round = 0;
      for (int i = 0; i < kPollsPerRound; ++i) {
        auto was = poll_once(*before, tick);
        if (!was) {
          state.SkipWithError("get_receiver_pointer_state failed (before)");
          return;
        }
        before_micros.push_back(*was);
      }
    }
  }
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p90_us"] = percentile(micros, 0.90);
  state.counters["p99_us"] = percentile(micros, 0.99);
  if (!before_micros.empty()) {
    state.counters["before_p50_us"] = percentile(before_micros, 0.50);
    state.counters["before_p90_us"] = percentile(before_micros, 0.90);
    state.counters["before_p99_us"] = percentile(before_micros, 0.99);
  }
  state.counters["main_p50_us"] = percentile(main_micros, 0.50);
  state.counters["main_p99_us"] = percentile(main_micros, 0.99);
  state.counters["x_p50_us"] = percentile(x_micros, 0.50);
  state.counters["x_p99_us"] = percentile(x_micros, 0.99);
  state.counters["load_start"] = load_at_start;
  state.counters["load_end"] = one_minute_load();
  state.counters["spinners"] = static_cast<double>(spinner_count());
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
    ->Iterations(poll_count())
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SurfacePlacementsWhileDragged)
    ->Iterations(kDragFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
