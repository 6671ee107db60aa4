// "start-rtsp" to the first player: the harness (in a network namespace of its own, capturing a
// private Xvfb) gets the session's start_mirroring; as soon as it answers, the television's part
// is played: an rtspsrc player opens the address, and the session's player poll
// (get_rtsp_player_session_count) is asked until it counts the player. Root is needed for the
// namespace.
//
// Counters: start_ms (start_mirroring's answer), first_player_ms (the player counted), both from
// the start's call.
#include <chrono>
#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/process.h"
#include "fakes/private_xvfb.h"
#include "fakes/temp_folder.h"
#include "records/json/value.h"
#include "support/netns.h"
#include "tests/harness/harness_process.h"

namespace velmora::rtsp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kUrl = "rtsp://127.0.0.1:8554/live/start-bench";
// An Intel adapter beside a virtual display driver: the sender captures the X screen.
constexpr const char* kHostAnswers =
    R"({"gpu_info":"[{\"AdapterCompatibility\":\"Intel Corporation\",\"Name\":\"Intel UHD\"},)"
    R"({\"Name\":\"IddSampleDriver Device\"}]","os_info":null})";

class Stage {
public:
  // Empty when the stage is up.
  std::string error;

  Stage() {
    bool missing = false;
    xvfb_ = testing::PrivateXvfb::start(error, missing, "1280x720x24");
    if (!xvfb_) {
      return;
    }
    auto ns = testing::Netns::create(testing::unique_netns_name("vbstart"));
    if (!ns) {
      error = ns.error().text;
      return;
    }
    ns_ = std::make_unique<testing::Netns>(std::move(*ns));
    if (auto up = testing::run_ip({"-n", ns_->name(), "link", "set", "lo", "up"}); !up) {
      error = up.error().text;
      return;
    }
    std::ofstream(data_.path() / "host.json") << kHostAnswers;
    harness_ = std::make_unique<harness::testing::HarnessProcess>(
        std::vector<std::string>{"--stdio", "--data-dir", data_.path().string(), "--resource-dir",
                                 VELMORA_MEDIA_SERVER_DIR, "--host-answers",
                                 (data_.path() / "host.json").string()},
        (data_.path() / "stderr.txt").string(),
        std::vector<std::string>{"env", "VELMORA_NO_PULSE=1", "ip", "netns", "exec", ns_->name()});
    if (!harness_->started()) {
      error = "the harness did not start";
    }
  }

  // The answer of `cmd` (result or error text), or nullopt at the deadline.
  std::optional<json::Value> call(const std::string& cmd, const json::Value& args) {
    const int id = ++next_id_;
    harness_->write_line(json::Value{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      auto line = harness_->read_line(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) {
        return std::nullopt;
      }
      auto message = json::Value::parse(*line, nullptr, false);
      if (!message.contains("event") && message.value("id", 0) == id) {
        return message.value("ok", false) ? message["result"] : message["error"];
      }
    }
    return std::nullopt;
  }

  std::expected<base::Process, std::string> spawn_player() const {
    base::ProcessSpec player;
    player.argv = {"gst-launch-1.0", "-q", "rtspsrc", std::string("location=") + kUrl,
                   "protocols=tcp",  "!",  "fakesink"};
    player.stdout_mode = base::Stdio::null;
    player.stderr_mode = base::Stdio::null;
    return ns_->spawn(player);
  }

private:
  std::unique_ptr<testing::PrivateXvfb> xvfb_;
  std::unique_ptr<testing::Netns> ns_;
  testing::TempFolder data_;
  std::unique_ptr<harness::testing::HarnessProcess> harness_;
  int next_id_ = 0;
};

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

void BM_StartRtspToFirstPlayer(benchmark::State& state) {
  Stage stage;
  if (!stage.error.empty()) {
    state.SkipWithError(stage.error.c_str());
    return;
  }
  const json::Value config = {{"width", 1280},         {"height", 720},
                              {"framerate", 30},       {"bitrate", "3000k"},
                              {"fit_mode", "contain"}, {"source_id", "monitor-0"}};
  double start_total = 0;
  double player_total = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    auto started = stage.call("start_mirroring", {{"rtspUrl", kUrl}, {"config", config}});
    if (!started || !started->is_null()) {
      state.SkipWithError(started ? started->dump().c_str() : "start_mirroring did not answer");
      break;
    }
    start_total += ms_since(began);
    auto player = stage.spawn_player();
    if (!player) {
      state.SkipWithError(player.error().c_str());
      break;
    }
    bool counted = false;
    while (!counted && Clock::now() - began < 30s) {
      auto count = stage.call("get_rtsp_player_session_count", {{"rtspUrl", kUrl}});
      counted = count && count->is_number() && count->get<int>() > 0;
      if (!counted) {
        std::this_thread::sleep_for(10ms);
      }
    }
    player_total += ms_since(began);
    player->stop(2s);
    (void)stage.call("stop_mirroring", json::Value::object());
    if (!counted) {
      state.SkipWithError("the player was never counted");
      break;
    }
  }
  const auto runs = static_cast<double>(state.iterations());
  if (runs > 0) {
    state.counters["start_ms"] = start_total / runs;
    state.counters["first_player_ms"] = player_total / runs;
  }
}

BENCHMARK(BM_StartRtspToFirstPlayer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora::rtsp

BENCHMARK_MAIN();
