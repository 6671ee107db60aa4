// The launch step in a process that never initialises GStreamer: the parser would abort there,
// so the guard must refuse before calling it and the start must end as a caught failure.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "native_webrtc/session/launch.h"
#include "native_webrtc/session/session.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {
namespace {

TEST(UninitialisedLaunch, EndsAsParseLaunchPanicAndLeavesGStreamerAlone) {
  ASSERT_FALSE(gst_is_initialized());
  std::string templ =
      (std::filesystem::temp_directory_path() / "velmora-uninit-launch-XXXXXX").string();
  std::filesystem::path logs = ::mkdtemp(templ.data());
  NativeWebRTCState state(StateDeps{.emit = {}, .log_dir = [logs] { return logs; }, .spawn = {}});

  records::NativeWebRTCConfig config;
  reset_session_record(state, "s-uninit", config);
  LaunchPlan plan;
  plan.pipeline_str = "videotestsrc ! fakesink webrtcbin name=webrtc";
  plan.session_id = "s-uninit";
  bool running = true;
  auto launched = launch_native_pipeline(state, running, plan);

  ASSERT_FALSE(launched.has_value());
  const std::string message = "gst_parse_launch failed unexpectedly: GStreamer is not initialized";
  EXPECT_EQ(launched.error(), message);
  EXPECT_FALSE(running);
  EXPECT_FALSE(gst_is_initialized());
  {
    auto record = state.debug_snapshot.lock();
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE((*record)->running);
    EXPECT_EQ((*record)->last_error, message);
    ASSERT_FALSE((*record)->recent_events.empty());
    const auto& last = (*record)->recent_events.back();
    EXPECT_EQ(last.stage, "parse_launch_panic");
    EXPECT_EQ(last.message, message);
    EXPECT_EQ(last.data, (json::Value{{"pipeline_str", plan.pipeline_str}}));
  }
  bool exported = false;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    exported |= entry.path().filename().string().starts_with(
        "native_webrtc_debug_snapshot_parse_launch_panic_");
  }
  EXPECT_TRUE(exported);
  std::filesystem::remove_all(logs);
}

}  // namespace
}  // namespace velmora::native_webrtc
