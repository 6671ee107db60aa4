// The direct start, the registry and the stop through the harness, with the harness in a
// network namespace "pc" (10.77.0.1) and a scripted television in "tv" (10.77.0.2).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/json/value.h"
#include "support/netns.h"
#include "tests/direct_stream/harness_talk.h"
#include "tests/direct_stream/scripted_tv.h"

namespace velmora::direct_stream {
namespace {

using namespace std::chrono_literals;
using velmora::testing::Netns;

constexpr const char* kTvAddress = "10.77.0.2";
const std::string kAccept =
    R"({"status":"accept","sessionId":"tv-session","ports":{"video":5001,"audio":5002,"control":5003}})";
const std::string kBusy = R"({"status":"reject","reason":"busy"})";

class DirectSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto tv = Netns::create(velmora::testing::unique_netns_name("vdtv"));
    if (!tv) {
      if (tv.error().not_permitted) {
        GTEST_SKIP() << "network namespaces cannot be made here: " << tv.error().text;
      }
      FAIL() << tv.error().text;
    }
    tv_ns_ = std::make_unique<Netns>(std::move(*tv));
    auto pc = Netns::create(velmora::testing::unique_netns_name("vdpc"));
    ASSERT_TRUE(pc) << pc.error().text;
    pc_ns_ = std::make_unique<Netns>(std::move(*pc));
    auto joined = velmora::testing::add_veth_pair(
        {pc_ns_.get(), velmora::testing::unique_netns_name("vp"), "10.77.0.1/24"},
        {tv_ns_.get(), velmora::testing::unique_netns_name("vt"), std::string(kTvAddress) + "/24"});
    ASSERT_TRUE(joined) << joined.error().text;
    tv_ = std::make_unique<testing::ScriptedTv>(*tv_ns_, kTvAddress);
    ASSERT_TRUE(tv_->error().empty()) << tv_->error();

    std::string templ = (std::filesystem::temp_directory_path() / "velmora-direct-XXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
    const std::vector<std::string> args{"--stdio", "--data-dir", dir_.string(), "--test-hooks"};
    std::unique_ptr<harness::testing::HarnessProcess> process;
    auto started = pc_ns_->run_inside([&] {
      process =
          std::make_unique<harness::testing::HarnessProcess>(args, (dir_ / "stderr.txt").string());
    });
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(process->started());
    harness_ = std::make_unique<testing::HarnessTalk>(std::move(process));
  }

  void TearDown() override {
    harness_.reset();
    tv_.reset();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  void send(int id, const std::string& cmd, const json::Value& args) {
    harness_->send(id, cmd, args);
  }

  json::Value answer(int id) { return harness_->answer(id); }

  json::Value call(const std::string& cmd, const json::Value& args = json::Value::object()) {
    return harness_->call(cmd, args);
  }

  // The entries and the pipeline slot, without the sender's counters, which move on.
  json::Value registry() {
    auto reply = call("test_direct_registry");
    EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    json::Value result = reply["result"];
    if (result.is_object()) {
      result.erase("sender");
    }
    return result;
  }

  // Log lines travel as events beside the answers: reads on until `count` lines hold `text`.
  void await_logs(const std::string& text, std::size_t count) {
    (void)harness_->await_log(text, count, 10s);
  }

  std::size_t logs_containing(const std::string& text) const {
    return harness_->logs_containing(text);
  }

  // Audio is sent only where the machine's default output can be recorded.
  bool audio_probed_ok() const { return logs_containing("本次投屏自动降级为纯视频") == 0; }

  static json::Value start_args(const std::string& capture_mode) {
    return testing::direct_start_args(kTvAddress, capture_mode);
  }

  static std::vector<std::string> names(const json::Value& state) {
    std::vector<std::string> out;
    for (const auto& entry : state["channels"]) {
      out.push_back(entry["name"].get<std::string>());
    }
    return out;
  }

  std::vector<std::string> expected_names() const {
    return audio_probed_ok() ? std::vector<std::string>{"video", "audio", "control"}
                             : std::vector<std::string>{"video", "control"};
  }

  // A start that the television accepts and that plays; its registry.
  json::Value start_session() {
    tv_->answer_with({kAccept});
    auto reply = call("start_direct_streaming", start_args("gdi"));
    EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_TRUE(reply["result"]["success"].get<bool>()) << reply.dump();
    return registry();
  }

  static bool needs_display() { return std::getenv("DISPLAY") == nullptr; }

  std::unique_ptr<Netns> tv_ns_;
  std::unique_ptr<Netns> pc_ns_;
  std::unique_ptr<testing::ScriptedTv> tv_;
  std::filesystem::path dir_;
  std::unique_ptr<testing::HarnessTalk> harness_;
};

TEST_F(DirectSessionTest, StopsWithNothingRegisteredSucceedAndLeaveNoSessionToFit) {
  for (int i = 0; i < 2; ++i) {
    auto stopped = call("stop_direct_streaming");
    EXPECT_TRUE(stopped["ok"].get<bool>()) << stopped.dump();
    EXPECT_TRUE(stopped["result"].is_null());
  }
  await_logs("Stopping direct streaming", 2);
  EXPECT_EQ(logs_containing("Stopping direct streaming"), 2U);
  EXPECT_EQ(logs_containing("channel loop"), 0U);
  auto fit = call("update_direct_fit_mode", {{"fitMode", "cover"}});
  EXPECT_FALSE(fit["ok"].get<bool>());
  EXPECT_EQ(fit["error"], "Direct streaming is not running");
}

TEST_F(DirectSessionTest, AnUnbuildablePipelineFailsStopsAudioAndControlAndLeavesItsEntries) {
  tv_->answer_with({kAccept});
  auto reply = call("start_direct_streaming", start_args("D3D11"));
  EXPECT_FALSE(reply["ok"].get<bool>()) << reply.dump();
  EXPECT_EQ(reply["error"], "Unsupported Direct capture mode: D3D11");

  json::Value state = registry();
  EXPECT_EQ(names(state), expected_names());
  for (const auto& entry : state["channels"]) {
    // The video handle's release only closes its queue; the other two stop their channels.
    EXPECT_EQ(entry["running"].get<bool>(), entry["name"] == "video") << entry.dump();
  }
  EXPECT_FALSE(state["pipeline"].get<bool>());

  auto stopped = call("stop_direct_streaming");
  EXPECT_TRUE(stopped["ok"].get<bool>()) << stopped.dump();
  for (const auto& name : expected_names()) {
    await_logs("pontiro-tcp | Stopping " + name + " channel loop", 1);
    EXPECT_EQ(logs_containing("pontiro-tcp | Stopping " + name + " channel loop"), 1U) << name;
  }
  state = registry();
  EXPECT_TRUE(state["channels"].empty());
  EXPECT_TRUE(call("stop_direct_streaming")["ok"].get<bool>());
}

TEST_F(DirectSessionTest, ARunningSessionSurvivesAFailedNegotiationUntilANewStartSucceeds) {
  if (needs_display()) {
    GTEST_SKIP() << "the capture needs a display";
  }
  const json::Value first = start_session();
  EXPECT_EQ(names(first), expected_names());
  EXPECT_TRUE(first["pipeline"].get<bool>());

  const std::size_t stops_before = logs_containing("Stopping direct streaming");
  tv_->answer_with({kBusy});
  auto refused = call("start_direct_streaming", start_args("gdi"));
  ASSERT_TRUE(refused["ok"].get<bool>()) << refused.dump();
  EXPECT_FALSE(refused["result"]["success"].get<bool>());
  EXPECT_EQ(registry(), first);  // still running, same pipeline slot
  EXPECT_EQ(logs_containing("Stopping direct streaming"), stops_before);

  const json::Value second = start_session();
  EXPECT_EQ(names(second), expected_names());
  EXPECT_TRUE(second["pipeline"].get<bool>());
  for (const auto& entry : second["channels"]) {
    EXPECT_TRUE(entry["running"].get<bool>()) << entry.dump();
  }
  // Only the new negotiation's success stopped the first session.
  for (const auto& name : expected_names()) {
    await_logs("pontiro-tcp | Stopping " + name + " channel loop", 1);
    EXPECT_EQ(logs_containing("pontiro-tcp | Stopping " + name + " channel loop"), 1U) << name;
  }
  // Each stopped pipeline sums its session up once, under the television's session id.
  const std::string summary = "CastSummaryReport | 会话ID (session_id): tv-session";
  await_logs(summary, 1);
  EXPECT_EQ(logs_containing(summary), 1U);
  EXPECT_TRUE(call("stop_direct_streaming")["ok"].get<bool>());
  EXPECT_FALSE(registry()["pipeline"].get<bool>());
  const std::string summary_end = "CastSummaryReport | " + std::string(40, '=');
  await_logs(summary_end, 2);
  EXPECT_EQ(logs_containing(summary_end), 2U);
  EXPECT_EQ(logs_containing(summary), 2U);
}

TEST_F(DirectSessionTest, OverlappingStartsLeaveOneSession) {
  if (needs_display()) {
    GTEST_SKIP() << "the capture needs a display";
  }
  tv_->answer_with({kAccept});
  send(101, "start_direct_streaming", start_args("gdi"));
  send(102, "start_direct_streaming", start_args("gdi"));
  for (int id : {101, 102}) {
    auto reply = answer(id);
    EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_TRUE(reply["result"]["success"].get<bool>()) << reply.dump();
  }
  const json::Value state = registry();
  EXPECT_EQ(names(state), expected_names());
  for (const auto& entry : state["channels"]) {
    EXPECT_TRUE(entry["running"].get<bool>()) << entry.dump();
  }
  EXPECT_TRUE(state["pipeline"].get<bool>());
  // The later start stopped the earlier one's whole session, channels included.
  for (const auto& name : expected_names()) {
    await_logs("pontiro-tcp | Stopping " + name + " channel loop", 1);
    EXPECT_EQ(logs_containing("pontiro-tcp | Stopping " + name + " channel loop"), 1U) << name;
  }
  EXPECT_TRUE(call("stop_direct_streaming")["ok"].get<bool>());
}

TEST_F(DirectSessionTest, ASlowGStreamerPreparationRunsOutOfTheBudgetAndStopsTheSession) {
  if (needs_display()) {
    GTEST_SKIP() << "the capture needs a display";
  }
  EXPECT_TRUE(start_session()["pipeline"].get<bool>());
  ASSERT_TRUE(call("test_direct_gst_extra", {{"ms", 26500}})["ok"].get<bool>());

  const auto began = std::chrono::steady_clock::now();
  auto reply = call("start_direct_streaming", start_args("gdi"));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  const json::Value& result = reply["result"];
  EXPECT_FALSE(result["success"].get<bool>());
  EXPECT_EQ(result["error_message"], "Direct start timed out after 26000ms (host 10.77.0.2)");
  EXPECT_EQ(result["video_port"], 0);
  EXPECT_TRUE(result["session_id"].is_null());
  EXPECT_GE(took, 26000ms);
  EXPECT_LT(took, 30000ms);
  await_logs("直投启动超出总预算", 1);
  EXPECT_EQ(logs_containing("直投启动超出总预算 26000ms（host=10.77.0.2）"), 1U);

  const json::Value state = registry();
  EXPECT_TRUE(state["channels"].empty());
  EXPECT_FALSE(state["pipeline"].get<bool>());
}

}  // namespace
}  // namespace velmora::direct_stream
