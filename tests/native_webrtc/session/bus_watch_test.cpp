// The bus watch of a launched pipeline: what each posted message leaves in the session record
// and the log, and the pipeline's own first state changes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/native_webrtc/hook_harness.h"
#include "tests/native_webrtc/layout_log.h"

namespace velmora::native_webrtc {
namespace {

using testing::harness_log_text;
using testing::HookHarness;

constexpr const char* kPipeline =
    "videotestsrc name=src is-live=true ! fakesink webrtcbin name=webrtc";

void launch(HookHarness& h) {
  h.fn_ok("launch_native_pipeline", {kPipeline});
  // Wait until the pipeline plays; its own state changes are then all posted, and handled once
  // the main loop idles.
  h.ok("test_native_pipeline", {{"state", "playing"}});
  h.fn_ok("wait_main_loop_idle");
}

TEST(BusWatch, PostedMessagesBecomeRecordsAndLogLines) {
  struct Case {
    const char* name;
    const char* element;
    const char* kind;
    const char* text;
    json::Value debug;
    // The event written, or null when the message is ignored.
    json::Value event;
    std::string log_line;
  };

  HookHarness h;
  launch(h);
  const std::string name =
      h.events_of("post_parse_launch")[0]["data"]["pipeline_name"].get<std::string>();
  const std::string src = "/GstPipeline:" + name + "/GstVideoTestSrc:src";
  const std::vector<Case> cases = {
      {"eos", "pipeline", "eos", "", nullptr,
       json::Value{{"stage", "bus_eos"},
                   {"message", "Pipeline received EOS"},
                   {"data", json::Value::object()}},
       "[Native WebRTC][BusEOS] pipeline reached EOS"},
      {"warning without debug", "src", "warning", "slow source", nullptr,
       json::Value{{"stage", "bus_warning"},
                   {"message", "GStreamer bus warning"},
                   {"data", {{"source", src}, {"warning", "slow source"}, {"debug", nullptr}}}},
       "[Native WebRTC][BusWarning] source=" + src + " warning=slow source debug=None"},
      {"warning with debug", "src", "warning", "late", "say \"why\"",
       json::Value{{"stage", "bus_warning"},
                   {"message", "GStreamer bus warning"},
                   {"data", {{"source", src}, {"warning", "late"}, {"debug", "say \"why\""}}}},
       "warning=late debug=Some(\"say \\\"why\\\"\")"},
      {"webrtcbin state change", "webrtc", "state_changed", "ready,paused,playing", nullptr,
       nullptr, ""},
      {"qos", "src", "qos", "", nullptr, nullptr, ""},
      {"tag", "src", "tag", "title", nullptr, nullptr, ""},
      {"error without debug", "src", "error", "capture lost", nullptr,
       json::Value{{"stage", "bus_error"},
                   {"message", "capture lost"},
                   {"data", {{"source", src}, {"debug", nullptr}}}},
       "[Native WebRTC][BusError] source=" + src + " error=capture lost debug=None"},
      {"error with debug", "src", "error", "device gone", "line 1\nline 2",
       json::Value{{"stage", "bus_error"},
                   {"message", "device gone"},
                   {"data", {{"source", src}, {"debug", "line 1\nline 2"}}}},
       "error=device gone debug=Some(\"line 1\\nline 2\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = h.snapshot()["recent_events"].size();
    h.fn_ok("post_bus_message", {c.element, c.kind, c.text, c.debug});
    h.fn_ok("wait_main_loop_idle");
    auto record = h.snapshot();
    const auto& events = record["recent_events"];
    if (c.event.is_null()) {
      EXPECT_EQ(events.size(), before) << events.back().dump();
      continue;
    }
    ASSERT_EQ(events.size(), before + 1);
    auto last = events.back();
    last.erase("at");
    EXPECT_EQ(last, c.event);
    EXPECT_NE(harness_log_text(h.dir()).find(c.log_line), std::string::npos) << c.log_line;
    if (std::string(c.kind) == "error") {
      EXPECT_EQ(record["last_error"], c.text);
      EXPECT_EQ(record["running"], false);
    }
  }
  // An error changes only the record: the pipeline still plays in its slot.
  h.ok("test_native_pipeline", {{"state", "playing"}});
  h.ok("test_native_pipeline", {{"launch", nullptr}});
}

TEST(BusWatch, RecordsThePipelinesOwnFirstThreeStateChanges) {
  HookHarness h;
  launch(h);
  auto changes = h.events_of("bus_state_changed");
  ASSERT_GE(changes.size(), 3u);
  const std::vector<json::Value> expected = {
      {{"old", "Null"}, {"current", "Ready"}, {"pending", "Playing"}},
      {{"old", "Ready"}, {"current", "Paused"}, {"pending", "Playing"}},
      {{"old", "Paused"}, {"current", "Playing"}, {"pending", "VoidPending"}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(changes[i]["message"], "Pipeline state changed");
    EXPECT_EQ(changes[i]["data"], expected[i]) << i;
  }
  EXPECT_NE(harness_log_text(h.dir()).find("[Native WebRTC][BusState] Ready -> Paused "
                                           "(pending=Playing)"),
            std::string::npos);
  h.ok("test_native_pipeline", {{"launch", nullptr}});
}

}  // namespace
}  // namespace velmora::native_webrtc
