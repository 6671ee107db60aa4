// The probe-up's positive paths and the auto recovery's backoff need a connected peer: the
// harness runs inside a network namespace this test makes (libnice ignores loopback), and its
// test pipeline's webrtcbin "webrtc" is paired with a receiving webrtcbin "peer" in-process.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/netns.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

constexpr const char* kSenderLaunch =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1"
    " ! videoconvert ! x264enc name=selected_encoder bitrate=1500 tune=zerolatency"
    " speed-preset=ultrafast key-int-max=30 ! rtph264pay config-interval=-1 pt=96"
    " ! application/x-rtp,media=video,encoding-name=H264,payload=96"
    " ! queue name=rtp_output_queue ! webrtc."
    " webrtcbin name=webrtc bundle-policy=max-bundle"
    " webrtcbin name=peer bundle-policy=max-bundle";

const json::Value kFlowing{{"queue_drained", true},
                           {"preenc_frames_delta", 60},
                           {"rtp_buffers_delta", 60},
                           {"last_rtp_ms_ago", 10}};

// One harness in its namespace with a connected pair (each test runs in a process of its own).
class ConnectedSender : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto made = make_network();
    if (!made) {
      (made.error().not_permitted ? skip_reason : setup_failure) =
          new std::string(made.error().text);
      return;
    }
    // Forked from a thread inside the namespace, the harness stays there.
    auto started = shared_netns->run_inside([] { shared_harness = new HookHarness(); });
    if (!started) {
      setup_failure = new std::string(started.error());
      return;
    }
    auto& h = *shared_harness;
    auto launched =
        h.call("test_native_pipeline", {{"launch", kSenderLaunch}, {"state", "playing"}});
    auto paired = launched["ok"] == true ? h.fn("pair_test_peer") : launched;
    if (paired["ok"] != true) {
      setup_failure = new std::string(paired.dump());
    }
  }

  // One namespace holding both ends of a veth pair: the pair's two host candidates meet over it.
  static std::expected<void, velmora::testing::NetnsFailure> make_network() {
    auto netns = velmora::testing::Netns::create(velmora::testing::unique_netns_name("vprobe-"));
    if (!netns) {
      return std::unexpected(netns.error());
    }
    shared_netns = new velmora::testing::Netns(std::move(*netns));
    // Traffic between two local addresses goes through the namespace's own loopback device.
    if (auto lo = velmora::testing::run_ip({"-n", shared_netns->name(), "link", "set", "lo", "up"});
        !lo) {
      return std::unexpected(lo.error());
    }
    const std::string id = std::to_string(::getpid());
    return velmora::testing::add_veth_pair({shared_netns, "vqa" + id, "10.213.47.1/30"},
                                           {shared_netns, "vqb" + id, "10.213.47.2/30"});
  }

  static void TearDownTestSuite() {
    delete shared_harness;
    delete shared_netns;
    delete skip_reason;
    delete setup_failure;
    shared_harness = nullptr;
    shared_netns = nullptr;
  }

  void SetUp() override {
    if (setup_failure != nullptr) {
      FAIL() << *setup_failure;
    }
    if (skip_reason != nullptr) {
      GTEST_SKIP() << "network namespaces cannot be made here: " << *skip_reason;
    }
  }

  HookHarness& h() { return *shared_harness; }

  // A fresh group and an idle recovery; the encoder back at `kbps`.
  void reset(json::Value group, std::uint32_t kbps = 1500) {
    h().ok("test_native_state",
           {{"bitrate_adaptation", nullptr}, {"congestion_recovery", nullptr}});
    json::Value full{{"learned_ceiling_kbps", kbps},
                     {"max_allowed_bitrate_kbps", 10000},
                     {"floor_bitrate_kbps", 800}};
    full.update(group);
    h().ok("test_native_state", {{"bitrate_adaptation", full}});
    h().fn_ok("set_uint_property", {"selected_encoder", "bitrate", kbps});
  }

  json::Value tick(const json::Value& flow = kFlowing) {
    h().fn_ok("run_bitrate_probe_up", {flow});
    return h().fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["bitrate_adaptation"];
  }

  json::Value last_event() {
    auto events = h().snapshot()["recent_events"];
    return events.empty() ? json::Value() : events.back();
  }

  static inline velmora::testing::Netns* shared_netns = nullptr;
  static inline HookHarness* shared_harness = nullptr;
  static inline std::string* skip_reason = nullptr;
  static inline std::string* setup_failure = nullptr;
};

json::Value size_group(int rw, int rh, int sw, int sh, int cw, int ch) {
  return {{"requested_width", rw}, {"requested_height", rh}, {"startup_width", sw},
          {"startup_height", sh},  {"current_width", cw},    {"current_height", ch}};
}

struct WindowRow {
  const char* name;
  json::Value sizes;
  int window_ms;
  int step_kbps;
  int fast_window_ms;
  int fast_step_kbps;
};

TEST_F(ConnectedSender, WindowAndStepByResolutionWithAndWithoutFastRecovery) {
  const std::vector<WindowRow> rows = {
      {"1080p requested, current at startup", size_group(1920, 1080, 1920, 1080, 1280, 720), 4000,
       640, 4000, 960},
      {"1080p requested, between", size_group(1920, 1080, 640, 360, 1280, 720), 4000, 480, 4000,
       720},
      {"1080p requested, at requested", size_group(1920, 1080, 1280, 720, 1920, 1080), 6000, 280,
       4000, 420},
      {"720p requested, current at startup", size_group(1280, 720, 1280, 720, 1280, 720), 5250, 480,
       4000, 720},
      {"720p requested, between", size_group(1280, 720, 640, 360, 960, 540), 6000, 360, 4000, 540},
      {"720p requested, at requested", size_group(1280, 720, 640, 360, 1280, 720), 9000, 210, 6000,
       315},
      {"below 720p, current at startup", size_group(1279, 720, 640, 360, 640, 360), 7000, 320, 4667,
       480},
      {"below 720p, between", size_group(1279, 720, 320, 240, 640, 360), 8000, 240, 5334, 360},
      {"below 720p, at requested", size_group(1279, 720, 320, 240, 1279, 720), 12000, 140, 8000,
       210},
  };
  for (const auto& row : rows) {
    for (bool fast : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (fast ? ", downshift 11 s ago" : ", 12 s ago"));
      int window = fast ? row.fast_window_ms : row.window_ms;
      int step = fast ? row.fast_step_kbps : row.step_kbps;
      json::Value group = row.sizes;
      group["last_downshift_ms_ago"] = fast ? 11000 : 12000;
      group["stable_for_ms"] = window - 1;
      reset(group);
      auto before = tick();
      EXPECT_EQ(before["learned_ceiling_kbps"], 1500);
      EXPECT_EQ(before["stable_for_ms"], window - 1);
      h().ok("test_native_state", {{"bitrate_adaptation", {{"stable_for_ms", window}}}});
      auto after = tick();
      EXPECT_EQ(after["learned_ceiling_kbps"], 1500 + step);
      EXPECT_EQ(after["last_upshift_ms_ago"], 0);
      EXPECT_EQ(after["stable_for_ms"], 0);
      auto event = last_event();
      EXPECT_EQ(event["stage"], "encoder_bitrate_probe_applied");
      EXPECT_EQ(event["message"], "Raised learned bitrate ceiling after stable sender window");
      EXPECT_EQ(event["data"]["reason"], "stable_probe");
      EXPECT_EQ(event["data"]["new_bitrate_kbps"], 1500 + step);
    }
  }
}

struct EligibilityRow {
  const char* name;
  json::Value group;     // over a 320x240 session: window 7000 ms, step 320 kbps
  json::Value recovery;  // congestion_recovery
  json::Value flow;      // changes to the flowing tick
  int ceiling_after;
  json::Value stable_after;
};

TEST_F(ConnectedSender, EligibilityEdges) {
  auto stats = [](json::Value sample, json::Value delta) {
    return json::Value{{"latest_stats", sample}, {"latest_stats_delta", delta}};
  };
  const json::Value none = json::Value::object();
  const std::vector<EligibilityRow> rows = {
      {"flowing and healthy", none, none, none, 1820, 0},
      {"last rtp 250 ms ago is flowing", none, none, {{"last_rtp_ms_ago", 250}}, 1820, 0},
      {"last rtp 251 ms ago is not", none, none, {{"last_rtp_ms_ago", 251}}, 1500, nullptr},
      {"queue not drained", none, none, {{"queue_drained", false}}, 1500, nullptr},
      {"no rtp buffers", none, none, {{"rtp_buffers_delta", 0}}, 1500, nullptr},
      {"no pre-encode frames", none, none, {{"preenc_frames_delta", 0}}, 1500, nullptr},
      {"nack 6 is healthy", stats(nullptr, {{"nack_count_delta", 6}}), none, none, 1820, 0},
      {"nack 7 is not", stats(nullptr, {{"nack_count_delta", 7}}), none, none, 1500, nullptr},
      {"pli 1", stats(nullptr, {{"pli_count_delta", 1}}), none, none, 1500, nullptr},
      {"pli 0", stats(nullptr, {{"pli_count_delta", 0}}), none, none, 1820, 0},
      {"one packet lost", stats(nullptr, {{"packets_lost_delta", 1}}), none, none, 1500, nullptr},
      {"lost count going down", stats(nullptr, {{"packets_lost_delta", -2}}), none, none, 1820, 0},
      {"rtt 120 with a delta", stats({{"round_trip_time_ms", 120}}, none), none, none, 1820, 0},
      {"rtt 121 with a delta", stats({{"round_trip_time_ms", 121}}, none), none, none, 1500,
       nullptr},
      {"rtt 500 without a delta", stats({{"round_trip_time_ms", 500}}, nullptr), none, none, 1820,
       0},
      {"receiver issue 12 s ago", {{"last_receiver_issue_ms_ago", 12000}}, none, none, 1820, 0},
      {"receiver issue 11.999 s ago",
       {{"last_receiver_issue_ms_ago", 11999}},
       none,
       none,
       1500,
       nullptr},
      {"recovery active", none, {{"active", true}}, none, 1500, nullptr},
      {"recovery waiting for the drain",
       none,
       {{"waiting_for_queue_drain", true}},
       none,
       1500,
       nullptr},
      {"upshift 6999 ms ago", {{"last_upshift_ms_ago", 6999}}, none, none, 1500, 7000},
      {"upshift 7000 ms ago", {{"last_upshift_ms_ago", 7000}}, none, none, 1820, 0},
      {"the step is capped at the maximum",
       {{"learned_ceiling_kbps", 2900}, {"max_allowed_bitrate_kbps", 3000}},
       none,
       none,
       3000,
       0},
      {"at the maximum the window starts again",
       {{"learned_ceiling_kbps", 3000}, {"max_allowed_bitrate_kbps", 3000}},
       none,
       none,
       3000,
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    json::Value group = size_group(320, 240, 320, 240, 320, 240);
    group["stable_for_ms"] = 7000;
    group.update(row.group);
    reset(group, group.value("learned_ceiling_kbps", 1500u));
    h().ok("test_native_state", {{"congestion_recovery", row.recovery}});
    json::Value flow = kFlowing;
    flow.update(row.flow);
    auto after = tick(flow);
    EXPECT_EQ(after["learned_ceiling_kbps"], row.ceiling_after);
    EXPECT_EQ(after["stable_for_ms"], row.stable_after);
  }
}

TEST_F(ConnectedSender, AutoRecoveryBacksOffOnlyOnceTheLastDownshiftIsFourSecondsBack) {
  auto snapshot = [](int downshift_ms_ago) {
    return json::Value{{"receiver_issue_runtime", {{"active_target_fps", 12}}},
                       {"bitrate_adaptation",
                        {{"current_width", 640},
                         {"current_height", 360},
                         {"last_downshift_ms_ago", downshift_ms_ago}}}};
  };
  auto recoveries = [this] {
    return h().events_of("sender_path_critical_auto_recovery").size();
  };
  reset(size_group(640, 360, 640, 360, 640, 360));
  h().ok("test_native_state", {{"last_auto_recovery_ms_ago", nullptr}});
  auto before = recoveries();
  h().fn_ok("apply_sender_path_auto_recovery", {snapshot(3999), {"rtp_stall"}, 3, false});
  EXPECT_EQ(recoveries(), before);
  EXPECT_EQ(h().fn_ok("read_property_text", {"selected_encoder", "bitrate"}), "(guint) 1500");

  h().fn_ok("apply_sender_path_auto_recovery", {snapshot(4000), {"rtp_stall"}, 3, false});
  ASSERT_EQ(recoveries(), before + 1);
  auto data = h().events_of("sender_path_critical_auto_recovery").back()["data"];
  EXPECT_EQ(data["backoff_cooldown_ready"], true);
  EXPECT_TRUE(data["flow_first_relaxed"].is_null());
  EXPECT_EQ(data["backoff"]["reason"], "sender_path_critical_auto");
  EXPECT_EQ(data["backoff"]["new_bitrate_kbps"], 1200);
  EXPECT_EQ(h().fn_ok("read_property_text", {"selected_encoder", "bitrate"}), "(guint) 1200");
}

TEST_F(ConnectedSender, APoisonedRecoveryCountsAsNotIdle) {
  json::Value group = size_group(320, 240, 320, 240, 320, 240);
  group["stable_for_ms"] = 7000;
  reset(group);
  h().ok("test_native_state", {{"poison", {"congestion_recovery"}}});
  auto after = tick();
  EXPECT_EQ(after["learned_ceiling_kbps"], 1500);
  EXPECT_TRUE(after["stable_for_ms"].is_null());
}

}  // namespace
}  // namespace velmora::native_webrtc
