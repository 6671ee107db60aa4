// The harness's native sender hooks: only with --test-hooks, the manual clock, the test
// pipeline's failures, state members, and a clean exit with a probe task and a pipeline running.
#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

TEST(NativeWebrtcHooks, OnlyWithTheFlag) {
  HookHarness h(std::vector<std::string>{});
  EXPECT_EQ(h.call("test_native_clock")["error"], "Command test_native_clock not found");
}

TEST(NativeWebrtcHooks, ManualClockMovesOnlyWhenTold) {
  HookHarness h;
  auto before = h.ok("test_native_clock")["wall_ms"].get<std::uint64_t>();
  EXPECT_EQ(h.ok("test_native_clock")["wall_ms"], before);
  EXPECT_EQ(h.ok("test_native_clock", {{"advance_ms", 1500}})["wall_ms"], before + 1500);

  HookHarness real({"--test-hooks"});
  EXPECT_EQ(real.call("test_native_clock", {{"advance_ms", 5}})["error"],
            "the clock moves by itself: start with --manual-clock");
}

TEST(NativeWebrtcHooks, RefusalTexts) {
  struct Case {
    const char* cmd;
    json::Value args;
    std::string error;
  };

  const std::vector<Case> cases{
      {"test_native_call", {{"fn", "no_such_fn"}}, "unknown test function no_such_fn"},
      {"test_native_pipeline", {{"state", "paused"}}, "no test pipeline"},
      {"test_native_pipeline",
       {{"launch", "fakesrc"}, {"state", "running"}},
       "unknown state running"},
      {"test_native_state", {{"no_member", 1}}, "unknown state member no_member"},
      {"test_native_state", {{"poison", {"nothing"}}}, "unknown state member \"nothing\""},
      {"test_native_call",
       {{"fn", "push_recent_event"}, {"args", {1}}},
       "argument 0: expected a text"},
  };
  HookHarness h;
  for (const auto& c : cases) {
    EXPECT_EQ(h.call(c.cmd, c.args)["error"], c.error) << c.cmd << " " << c.args.dump();
  }
  auto bad = h.call("test_native_pipeline", {{"launch", "no_such_element_here"}});
  EXPECT_FALSE(bad["ok"].get<bool>());
  EXPECT_NE(bad["error"].get<std::string>().find("no_such_element_here"), std::string::npos);
}

TEST(NativeWebrtcHooks, PipelineStatesAndWrapping) {
  HookHarness h;
  // A single element is put into a pipeline of its own.
  ASSERT_TRUE(
      h.ok("test_native_pipeline", {{"launch", "identity name=id"}, {"state", "ready"}}).is_null());
  EXPECT_EQ(h.fn_ok("read_property_text", {"pipeline", "current-state"}),
            "Unsupported(current-state)");
  EXPECT_EQ(h.fn_ok("read_property_text", {"id", "silent"}), "(gboolean) TRUE");
  ASSERT_TRUE(h.ok("test_native_pipeline", {{"state", "paused"}}).is_null());
  EXPECT_EQ(h.fn("read_property_text", {"none", "x"})["error"],
            "no element none in the test pipeline");
  ASSERT_TRUE(h.ok("test_native_pipeline", {{"launch", nullptr}}).is_null());
  EXPECT_EQ(h.fn("read_property_text", {"id", "silent"})["error"], "no test pipeline");
}

TEST(NativeWebrtcHooks, PoisonedMemberLocks) {
  HookHarness h;
  ASSERT_TRUE(
      h.ok("test_native_state", {{"poison", {"config", "offer_request_in_flight"}}}).is_null());
  EXPECT_EQ(h.call("test_native_state", {{"config", nullptr}})["error"],
            "poisoned lock: another task failed inside");
  EXPECT_EQ(h.call("test_native_state", {{"offer_request_in_flight", false}})["error"],
            "poisoned lock: another task failed inside");
  // Other members keep working.
  EXPECT_TRUE(h.ok("test_native_state",
                   {{"last_keyframe_request_ms_ago", 300}, {"last_sender_flow_snapshot", nullptr}})
                  .is_null());
}

TEST(NativeWebrtcHooks, ExitsCleanlyWithAProbeTaskAndAPlayingPipeline) {
  HookHarness h;
  h.fn_ok("reset_session_record", {"s-1", testing::sample_config()});
  h.fn_ok("spawn_native_webrtc_task", {"s-1", false});
  ASSERT_TRUE(
      h.ok("test_native_pipeline", {{"launch", "videotestsrc is-live=true ! fakesink"}}).is_null());
  h.process().close_stdin();
  EXPECT_EQ(h.process().wait_exit(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace velmora::native_webrtc
