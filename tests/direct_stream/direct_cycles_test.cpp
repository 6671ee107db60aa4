// Start and stop, again and again, through the harness (in namespace "pc") against the fake
// television (in "tv"): each stop gives back the descriptors and threads its start took.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "integration/fake_tv/fake_tv_process.h"
#include "records/json/value.h"
#include "support/footprint.h"
#include "support/netns.h"
#include "tests/harness/harness_process.h"

namespace velmora::direct_stream {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTvAddress = "10.79.0.2";
constexpr int kVideoPort = 5001;
constexpr int kControlPort = 5003;
constexpr int kCycles = 8;

class DirectCyclesTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "the capture needs a display";
    }
    auto net = velmora::testing::make_pc_and_tv();
    if (!net) {
      if (net.error().not_permitted) {
        GTEST_SKIP() << "network namespaces cannot be made here: " << net.error().text;
      }
      FAIL() << net.error().text;
    }
    net_ = std::make_unique<velmora::testing::PcAndTv>(std::move(*net));
    auto joined = velmora::testing::add_veth_pair(
        {&net_->pc, velmora::testing::unique_netns_name("vcp"), "10.79.0.1/24"},
        {&net_->tv, velmora::testing::unique_netns_name("vct"), std::string(kTvAddress) + "/24"});
    ASSERT_TRUE(joined) << joined.error().text;
    const std::string accept = json::write_compact(
        {{"status", "accept"},
         {"sessionId", "cycles"},
         {"ports", {{"video", kVideoPort}, {"audio", kVideoPort + 1}, {"control", kControlPort}}}});
    const json::Value script{
        {"http", {{"27181", {{"replies", {{{"status", 200}, {"body", accept}}}}}}}},
        {"video", {{"port", kVideoPort}}},
        {"control", {{"port", kControlPort}}}};
    auto tv = velmora::testing::FakeTv::start(VELMORA_FAKE_TV, net_->tv, script, dir_.path());
    ASSERT_TRUE(tv) << tv.error();
    tv_ = std::make_unique<velmora::testing::FakeTv>(std::move(*tv));
    const std::vector<std::string> args{"--stdio", "--data-dir", (dir_.path() / "data").string()};
    auto started = net_->pc.run_inside([&] {
      harness_ = std::make_unique<harness::testing::HarnessProcess>(
          args, (dir_.path() / "stderr.txt").string());
    });
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(harness_->started());
  }

  void TearDown() override {
    harness_.reset();
    if (tv_) {
      tv_->stop();
    }
  }

  json::Value call(const std::string& cmd, const json::Value& args = json::Value::object()) {
    const int id = ++next_id_;
    harness_->write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", args}}));
    for (;;) {
      auto line = harness_->read_line(60s);
      if (!line) {
        return {{"ok", false}, {"error", "no answer"}};
      }
      if (auto value = json::parse(*line);
          value && !value->contains("event") && (*value)["id"] == id) {
        return *value;
      }
    }
  }

  // Until the television holds `count` events of `kind` on the video port in all.
  bool await_video_events(const std::string& kind, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (tv_->events(kind, kVideoPort).size() < count) {
      if (std::chrono::steady_clock::now() > deadline ||
          !tv_->await_events(++events_awaited_, 30s)) {
        return false;
      }
    }
    return true;
  }

  // One whole session: started, frames on the television, stopped, its connection closed.
  void cycle(int n) {
    const json::Value start{{"config",
                             {{"host", kTvAddress},
                              {"device_name", "Desktop PC"},
                              {"video_width", 640},
                              {"video_height", 360},
                              {"video_fps", 15},
                              {"bitrate_kbps", 800},
                              {"enable_audio", false},
                              {"audio_codec", "AAC"},
                              {"capture_mode", "gdi"},
                              {"encoder", "x264enc"}}},
                            {"monitorIndex", 0}};
    auto reply = call("start_direct_streaming", start);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    ASSERT_EQ(reply["result"]["success"], true) << reply.dump();
    // Frames of this session's own connection: the n-th the television accepted.
    const auto frames_before = tv_->events("video_frame", kVideoPort).size();
    ASSERT_TRUE(await_video_events("video_frame", frames_before + 5)) << "cycle " << n;
    ASSERT_EQ(call("stop_direct_streaming")["ok"], true);
    ASSERT_TRUE(await_video_events("video_closed", static_cast<std::size_t>(n))) << "cycle " << n;
  }

  velmora::testing::TempFolder dir_;
  std::unique_ptr<velmora::testing::PcAndTv> net_;
  std::unique_ptr<velmora::testing::FakeTv> tv_;
  std::unique_ptr<harness::testing::HarnessProcess> harness_;
  std::size_t events_awaited_ = 0;
  int next_id_ = 0;
};

TEST_F(DirectCyclesTest, EachStopGivesBackTheDescriptorsAndThreadsOfItsStart) {
  // The first session loads what stays loaded (plug-ins, the runtime's pools).
  cycle(1);
  if (HasFatalFailure()) {
    return;
  }
  const velmora::testing::Footprint first = velmora::testing::footprint(harness_->pid());
  for (int n = 2; n <= kCycles; ++n) {
    cycle(n);
    if (HasFatalFailure()) {
      return;
    }
  }
  const velmora::testing::Footprint last =
      velmora::testing::settled_footprint(harness_->pid(), first);
  EXPECT_EQ(last.descriptors, first.descriptors) << "after " << kCycles << " sessions";
  EXPECT_LE(last.threads, first.threads) << "after " << kCycles << " sessions";
}

}  // namespace
}  // namespace velmora::direct_stream
