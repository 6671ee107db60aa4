// The probe-up through the harness's hooks where no peer is needed: a maximum of 0 switches
// it off entirely, an ineligible tick ends the stable window, and a poisoned bitrate group is
// fatal to the calling task only.
#include <string>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc {
namespace {

using testing::HookHarness;

const json::Value kFlowing{{"queue_drained", true},
                           {"preenc_frames_delta", 60},
                           {"rtp_buffers_delta", 60},
                           {"last_rtp_ms_ago", 10}};

json::Value group_view(HookHarness& h) {
  return h.fn_ok("build_sender_path_snapshot", {false, nullptr, nullptr})["bitrate_adaptation"];
}

TEST(BitrateProbeUp, MaximumZeroLeavesTheStableWindowAloneWhileAnIneligibleTickEndsIt) {
  HookHarness h;
  h.ok("test_native_pipeline",
       {{"launch", "x264enc name=selected_encoder bitrate=1000"}, {"state", "ready"}});
  h.ok("test_native_state", {{"bitrate_adaptation",
                              {{"learned_ceiling_kbps", 1000},
                               {"max_allowed_bitrate_kbps", 0},
                               {"stable_for_ms", 500}}}});
  h.fn_ok("run_bitrate_probe_up", {kFlowing});
  EXPECT_EQ(group_view(h)["stable_for_ms"], 500);

  // The same tick with a maximum: without a connected peer it is not eligible.
  h.ok("test_native_state", {{"bitrate_adaptation", {{"max_allowed_bitrate_kbps", 3000}}}});
  h.fn_ok("run_bitrate_probe_up", {kFlowing});
  auto group = group_view(h);
  EXPECT_TRUE(group["stable_for_ms"].is_null());
  EXPECT_EQ(group["learned_ceiling_kbps"], 1000);
}

TEST(BitrateProbeUp, APoisonedGroupFailsTheCallAndTheProcessGoesOn) {
  HookHarness h;
  h.ok("test_native_pipeline",
       {{"launch", "x264enc name=selected_encoder bitrate=1000"}, {"state", "ready"}});
  h.ok("test_native_state", {{"poison", {"bitrate_adaptation"}}});
  auto answer = h.fn("run_bitrate_probe_up", {kFlowing});
  EXPECT_FALSE(answer["ok"].get<bool>());
  EXPECT_NE(answer["error"].get<std::string>().find("poisoned lock: another task failed inside"),
            std::string::npos)
      << answer.dump();
  EXPECT_EQ(h.fn_ok("read_property_text", {"selected_encoder", "bitrate"}), "(guint) 1000");
}

TEST(BitrateProbeUp, AFlowArgumentIsChecked) {
  HookHarness h;
  auto answer = h.fn("run_bitrate_probe_up", {{{"queue_drained", true}}});
  EXPECT_FALSE(answer["ok"].get<bool>());
}

}  // namespace
}  // namespace velmora::native_webrtc
