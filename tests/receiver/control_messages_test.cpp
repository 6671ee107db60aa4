// What the phone's texts do to the session over a real control connection: the HELLO and its
// narrowing of version and features, the reports and their user texts, and the dispatch rules.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "receiver/control_test_support.h"
#include "receiver/session.h"

namespace velmora::receiver::testing {
namespace {

constexpr auto kStatusRequest = R"({"type":"status_request"})";
constexpr auto kControlError =
    R"({"message":"session authentication failed","type":"control_error"})";
constexpr auto kAllNine = "audio_aac,display_info,key_enter,key_nav,text_ime_fallback,text_set,"
                          "text_state,touch,video_h264";
constexpr auto kOwnSix = "audio_aac,key_enter,key_nav,text_set,touch,video_h264";

TEST(ReceiverFeatureSet, DefaultsIntersectionAndVersion) {
  struct Case {
    std::int32_t version;
    std::optional<std::vector<std::string>> names;
    std::string phone;
    std::string negotiated;
    std::int32_t effective;
  };

  const std::vector<Case> cases{
      {1, std::nullopt, kAllNine, kOwnSix, 1},
      {7, std::vector<std::string>{}, kAllNine, kOwnSix, 1},
      {0, std::vector<std::string>{"touch", "touch", "zoom"}, "touch,zoom", "touch", 0},
      {-3, std::vector<std::string>{"text_state"}, "text_state", "", -3},
  };
  for (const auto& c : cases) {
    auto choice = receiver_feature_set(c.version, c.names);
    EXPECT_EQ(join_feature_names(choice.phone_features), c.phone);
    EXPECT_EQ(join_feature_names(choice.negotiated_features), c.negotiated);
    EXPECT_EQ(choice.protocol_version, c.effective);
  }
  // Byte order, not letter order: upper case before lower case.
  EXPECT_EQ(join_feature_names({"b", "B", "a"}), "B,a,b");
  ASSERT_NE(control_message_type_from_name("display_info"), nullptr);
  EXPECT_EQ(control_message_type_from_name("display_inf"), nullptr);
  EXPECT_EQ(control_message_type_from_name("Display_info"), nullptr);
}

TEST_F(ControlChannelTest, HelloMatrix) {
  struct Case {
    const char* name;
    std::optional<std::string> negotiated_id;  // the record's session_id
    std::string hello;
    std::string reply;
    std::vector<std::string> logs;  // the lines this HELLO writes, exactly
    std::int32_t version;
    std::string phone;
    std::string negotiated;
  };

  const std::vector<Case> cases{
      {"before any negotiation",
       std::nullopt,
       "HELLO|sessionId=s-1",
       kControlError,
       {"warning|Rejected unauthenticated Pontiro control HELLO"},
       1,
       kAllNine,
       kOwnSix},
      {"without a session id",
       "s-1",
       "HELLO|protoVersion=1",
       kControlError,
       {"warning|Rejected unauthenticated Pontiro control HELLO"},
       1,
       kAllNine,
       kOwnSix},
      {"another session",
       "s-1",
       "HELLO|sessionId=s-2",
       kControlError,
       {"warning|Rejected unauthenticated Pontiro control HELLO"},
       1,
       kAllNine,
       kOwnSix},
      {"id as a prefix",
       "s-1",
       "HELLO|sessionId=s-",
       kControlError,
       {"warning|Rejected unauthenticated Pontiro control HELLO"},
       1,
       kAllNine,
       kOwnSix},
      {"the session", "s-1", "HELLO|sessionId=s-1", kStatusRequest, {}, 1, kAllNine, kOwnSix},
      {"key order is free",
       "s-1",
       "HELLO|protoVersion=1|sessionId=s-1|x",
       kStatusRequest,
       {},
       1,
       kAllNine,
       kOwnSix},
      {"a lower version",
       "s-1",
       "HELLO|sessionId=s-1|protoVersion=0",
       kStatusRequest,
       {"info|[Pontiro Control] HELLO 的 protoVersion=0 低于信令阶段协商出的 1，取更低者"},
       0,
       kAllNine,
       kOwnSix},
      {"a higher version",
       "s-1",
       "HELLO|sessionId=s-1|protoVersion=+2",
       kStatusRequest,
       {"info|[Pontiro Control] HELLO 的 protoVersion=2 高于信令阶段协商出的 1，按更保守的 1 走"},
       1,
       kAllNine,
       kOwnSix},
      {"a version that is no number",
       "s-1",
       "HELLO|sessionId=s-1|protoVersion=+-1",
       kStatusRequest,
       {},
       1,
       kAllNine,
       kOwnSix},
      {"a version beyond 32 bits",
       "s-1",
       "HELLO|sessionId=s-1|protoVersion=2147483648",
       kStatusRequest,
       {},
       1,
       kAllNine,
       kOwnSix},
      {"fewer features",
       "s-1",
       "HELLO|sessionId=s-1|features=touch,text_state,zoom",
       kStatusRequest,
       {"info|[Pontiro Control] HELLO 声明的能力位 [text_state,touch,zoom] 与信令阶段 [" +
        std::string(kAllNine) + "] 不一致，取交集 [text_state,touch]"},
       1,
       "text_state,touch",
       "touch"},
      {"an empty feature list",
       "s-1",
       "HELLO|sessionId=s-1|features=",
       kStatusRequest,
       {"info|[Pontiro Control] HELLO 声明的能力位 [] 与信令阶段 [" + std::string(kAllNine) +
        "] 不一致，取交集 []"},
       1,
       "",
       ""},
      {"the same features",
       "s-1",
       "HELLO|sessionId=s-1|features=" + std::string(kAllNine),
       kStatusRequest,
       {},
       1,
       kAllNine,
       kOwnSix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_->lock_or_abort()->session_id = c.negotiated_id;
    auto link = connect();
    ASSERT_TRUE(run(link.phone.read_greeting()).has_value());
    const auto before = log_.records().size();
    ASSERT_TRUE(run(link.phone.write(c.hello)));
    EXPECT_EQ(run(link.phone.read()).value_or("nothing"), c.reply);
    const auto records = log_.records();
    EXPECT_EQ(std::vector<std::string>(records.begin() + before, records.end()), c.logs);
    const auto after = snapshot();
    const bool accepted = c.reply == kStatusRequest;
    EXPECT_EQ(after.control_authenticated, accepted);
    EXPECT_EQ(after.control_error,
              accepted ? std::nullopt
                       : std::optional<std::string>("控制连接会话校验失败，请重新开始镜像"));
    EXPECT_EQ(after.control_error_operation,
              accepted ? std::nullopt : std::optional<std::string>("hello"));
    EXPECT_EQ(after.protocol_version, c.version);
    EXPECT_EQ(join_feature_names(after.phone_features), c.phone);
    EXPECT_EQ(join_feature_names(after.negotiated_features), c.negotiated);
    link.task.cancel();
    ASSERT_TRUE(wait_finished(link.task));
  }
}

TEST_F(ControlChannelTest, FailedHelloLeavesTheConnectionOpenForALaterOne) {
  session_->lock_or_abort()->session_id = "s-1";
  auto link = connect();
  ASSERT_TRUE(run(link.phone.read_greeting()).has_value());
  EXPECT_EQ(run(link.phone.authenticate("wrong")).value_or(""), kControlError);

  // Unauthenticated, reports change nothing and get no answer.
  ASSERT_TRUE(run(link.phone.write(R"({"type":"control_status","remoteEnabled":true})")));
  ASSERT_TRUE(
      run(link.phone.write(scripted_phone::display_info_message(720, 1600, 0, 0, 720, 1600))));
  sync(link);
  EXPECT_FALSE(snapshot().phone_remote_enabled);
  EXPECT_FALSE(snapshot().display_info.has_value());
  EXPECT_EQ(sink_->count("apply_display_info"), 0u);

  EXPECT_EQ(run(link.phone.authenticate("s-1")).value_or(""), kStatusRequest);
  const auto after = snapshot();
  EXPECT_TRUE(after.control_authenticated);
  EXPECT_FALSE(after.control_error.has_value());
  EXPECT_FALSE(after.control_error_operation.has_value());
}

TEST_F(ControlChannelTest, DisplayInfoBounds) {
  auto link = connect_authenticated();

  struct Case {
    const char* name;
    std::string message;
    bool accepted;
  };

  using scripted_phone::display_info_message;
  const std::vector<Case> cases{
      {"the whole frame", display_info_message(1080, 2400, 0, 0, 1080, 2400), true},
      {"a band that ends at the edge", display_info_message(1920, 1080, 240, 0, 1680, 1080), true},
      {"one past the right edge", display_info_message(1920, 1080, 241, 0, 1680, 1080), false},
      {"one past the bottom edge", display_info_message(1920, 1080, 0, 1, 1920, 1080), false},
      {"zero width", display_info_message(1920, 1080, 0, 0, 0, 1080), false},
      {"zero frame height", display_info_message(1920, 0, 0, 0, 1920, 0), false},
      {"a negative offset", display_info_message(1920, 1080, -1, 0, 100, 100), false},
      {"a sum past 32 bits", display_info_message(2147483647, 10, 2147483647, 0, 1, 10), false},
      {"a value past 32 bits", display_info_message(2147483648, 10, 0, 0, 1, 10), false},
      {"fractional members count as 0",
       R"({"type":"display_info","frameWidth":1920.0,"frameHeight":1080,"contentX":0,)"
       R"("contentY":0,"contentWidth":1920,"contentHeight":1080})",
       false},
      {"a missing offset counts as 0",
       R"({"type":"display_info","frameWidth":800,"frameHeight":600,"contentY":10,)"
       R"("contentWidth":800,"contentHeight":590})",
       true},
  };
  std::optional<ReceiverVideoSize> last;
  std::size_t applied = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(link.phone.write(c.message)));
    sync(link);
    auto record = snapshot();
    if (c.accepted) {
      ++applied;
      auto fields = nlohmann::json::parse(c.message);
      last = ReceiverVideoSize{fields.value("frameWidth", 0),   fields.value("frameHeight", 0),
                               fields.value("contentX", 0),     fields.value("contentY", 0),
                               fields.value("contentWidth", 0), fields.value("contentHeight", 0)};
    }
    EXPECT_EQ(record.display_info, last);  // a dropped report leaves the stored one
    const auto calls = sink_->calls();
    ASSERT_EQ(calls.size(), applied);
    if (applied > 0) {
      EXPECT_EQ(calls.back().size, last);
    }
  }
}

TEST_F(ControlChannelTest, AcknowledgementAndTouchResultTexts) {
  auto link = connect_authenticated();

  struct Case {
    const char* name;
    std::string message;
    std::string touch_text;
    std::optional<std::string> error;
    std::optional<std::string> operation;
    std::uint64_t seq;
    std::vector<std::string> logs;
  };

  const std::optional<std::string> kept = "earlier";
  const std::vector<Case> cases{
      {"touch acknowledged",
       R"({"type":"control_ack","operation":"touch","seq":5,"ok":true})",
       "手机已接收触摸指令",
       std::nullopt,
       std::nullopt,
       5,
       {"info|[Pontiro Control] phone acknowledged operation=touch seq=5 ok=true path=-",
        "info|[Pontiro Control] phone acknowledged touch seq=5"}},
      {"another operation acknowledged",
       R"({"type":"control_ack","operation":"key","seq":6,"ok":true,"path":"a11y"})",
       "before",
       std::nullopt,
       std::nullopt,
       99,
       {"info|[Pontiro Control] phone acknowledged operation=key seq=6 ok=true path=a11y"}},
      {"refused with a message",
       R"({"type":"control_ack","operation":"text","seq":7,"ok":false,"message":"no field"})",
       "before",
       "no field",
       "text",
       99,
       {"info|[Pontiro Control] phone acknowledged operation=text seq=7 ok=false path=-"}},
      {"refused without a message, seq not a number",
       R"({"type":"control_ack","operation":"key","seq":"8"})",
       "before",
       std::nullopt,
       "key",
       99,
       {"info|[Pontiro Control] phone acknowledged operation=key seq=0 ok=false path=-"}},
      {"touch completed",
       R"({"type":"touch_result","seq":9,"phase":"completed","ok":true})",
       "手机已完成触摸手势",
       kept,
       kept,
       9,
       {"info|[Pontiro Control] touch result seq=9 phase=completed ok=true"}},
      {"touch under way",
       R"({"type":"touch_result","seq":10,"phase":"dispatched","ok":true})",
       "手机正在执行触摸手势",
       kept,
       kept,
       10,
       {"info|[Pontiro Control] touch result seq=10 phase=dispatched ok=true"}},
      {"touch cancelled by the system",
       R"({"type":"touch_result","seq":11,"phase":"cancelled","ok":false,"message":"x"})",
       "触摸手势被 Android 系统取消",
       "触摸手势被 Android 系统取消",
       "touch",
       11,
       {"info|[Pontiro Control] touch result seq=11 phase=cancelled ok=false"}},
      {"touch failed with a message, ok not a boolean",
       R"({"type":"touch_result","seq":12,"ok":"yes","message":"blocked"})",
       "blocked",
       "blocked",
       "touch",
       12,
       {"info|[Pontiro Control] touch result seq=12 phase=unknown ok=false"}},
      {"touch failed without anything",
       R"({"type":"touch_result","seq":-4})",
       "手机执行触摸失败",
       "手机执行触摸失败",
       "touch",
       0,
       {"info|[Pontiro Control] touch result seq=0 phase=unknown ok=false"}},
      {"the largest seq",
       R"({"type":"touch_result","seq":18446744073709551615,"phase":"completed","ok":true})",
       "手机已完成触摸手势",
       kept,
       kept,
       18446744073709551615u,
       {"info|[Pontiro Control] touch result seq=18446744073709551615 phase=completed ok=true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto session = session_->lock_or_abort();
      session->touch_status_text = "before";
      session->control_error = kept;
      session->control_error_operation = kept;
      session->last_touch_seq = 99;
    }
    const auto before = log_.records().size();
    ASSERT_TRUE(run(link.phone.write(c.message)));
    sync(link);
    const auto records = log_.records();
    EXPECT_EQ(std::vector<std::string>(records.begin() + before, records.end()), c.logs);
    const auto after = snapshot();
    EXPECT_EQ(after.touch_status_text, c.touch_text);
    EXPECT_EQ(after.control_error, c.error);
    EXPECT_EQ(after.control_error_operation, c.operation);
    EXPECT_EQ(after.last_touch_seq, c.seq);
  }
}

TEST_F(ControlChannelTest, StatusReportAndARefusedControlEnable) {
  auto link = connect_authenticated();
  ASSERT_TRUE(run(link.phone.write(
      R"({"type":"control_status","accessibilityEnabled":true,"imeEnabled":1,"remoteEnabled":true})")));
  sync(link);
  auto after = snapshot();
  EXPECT_TRUE(after.phone_accessibility_enabled);
  EXPECT_FALSE(after.phone_ime_enabled);  // not a boolean
  EXPECT_FALSE(after.phone_ime_selected);
  EXPECT_TRUE(after.phone_remote_enabled);
  EXPECT_EQ(log_.count_containing("info|[Pontiro Control] phone status accessibility=true "
                                  "ime_enabled=false ime_selected=false remote_enabled=true"),
            1u);

  ASSERT_TRUE(run(link.phone.write(
      R"({"type":"control_ack","operation":"control_enable","seq":3,"ok":false,"message":"off"})")));
  sync(link);
  after = snapshot();
  EXPECT_FALSE(after.phone_remote_enabled);
  EXPECT_EQ(after.control_error, "off");
  EXPECT_EQ(after.control_error_operation, "control_enable");
}

TEST_F(ControlChannelTest, TextStateCountsCharactersAndClampsTheCursor) {
  auto link = connect_authenticated();

  struct Case {
    std::string message;
    ReceiverTextState state;
    std::string log;
  };

  const std::vector<Case> cases{
      {R"({"type":"text_state","text":"你好","cursor":2,"focused":false})",
       {"你好", 2, false},
       "focused=false cursor=2 len=2"},
      {R"({"type":"text_state","cursor":-5})", {"", 0, true}, "focused=true cursor=0 len=0"},
      {R"({"type":"text_state","text":"a","cursor":3000000000})",
       {"a", 2147483647, true},
       "focused=true cursor=2147483647 len=1"},
      {R"({"type":"text_state","text":"a","cursor":1.5})",
       {"a", 0, true},
       "focused=true cursor=0 len=1"},
      {R"({"type":"text_state","text":"a","cursor":18446744073709551615})",
       {"a", 0, true},
       "focused=true cursor=0 len=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto revision = snapshot().text_state_revision;
    ASSERT_TRUE(run(link.phone.write(c.message)));
    sync(link);
    const auto after = snapshot();
    ASSERT_TRUE(after.text_state.has_value());
    EXPECT_EQ(after.text_state->text, c.state.text);
    EXPECT_EQ(after.text_state->cursor, c.state.cursor);
    EXPECT_EQ(after.text_state->focused, c.state.focused);
    EXPECT_EQ(after.text_state_revision, revision + 1);
    EXPECT_EQ(log_.count_containing("debug|[Pontiro Control] phone text state revision=" +
                                    std::to_string(revision + 1) + " " + c.log),
              1u);
  }
}

TEST_F(ControlChannelTest, DispatchDropsWhatItCannotHandle) {
  auto link = connect_authenticated();

  struct Case {
    std::string message;
    std::string log;
  };

  const std::vector<Case> cases{
      {R"({"type":"key","seq":1})",
       "debug|[Pontiro Control] 忽略手机发来的本端方向消息 type=key（分发表标为 pc_to_phone）"},
      {R"({"seq":1})", R"(debug|Ignoring Pontiro control message without type: {"seq":1})"},
      {R"({"type":""})", R"(debug|Ignoring Pontiro control message without type: {"type":""})"},
      {R"({"type":7})", R"(debug|Ignoring Pontiro control message without type: {"type":7})"},
      {"[1,2]", "debug|Ignoring Pontiro control message without type: [1,2]"},
      {R"({"type":"Touch"})", "debug|Ignoring unknown Pontiro control message type=Touch"},
      {R"({"type":"touch"} tail)",
       R"(debug|Ignoring unknown Pontiro control message: {"type":"touch"} tail)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto before = log_.records().size();
    ASSERT_TRUE(run(link.phone.write(c.message)));
    sync(link);  // the next frame is the probe's answer: nothing was replied
    const auto records = log_.records();
    EXPECT_EQ(std::vector<std::string>(records.begin() + before, records.end()),
              std::vector<std::string>{c.log});
  }
}

TEST_F(ControlChannelTest, VersionZeroAnswersEveryKnownTypeUnsupported) {
  session_->lock_or_abort()->session_id = "s-1";
  auto link = connect();
  ASSERT_TRUE(run(link.phone.read_greeting()).has_value());
  ASSERT_EQ(run(link.phone.authenticate("s-1", "0")).value_or(""), kStatusRequest);

  struct Case {
    std::string message;
    std::string reply;
  };

  const std::vector<Case> cases{
      {R"({"type":"touch","seq":4})", R"({"of":"touch","seq":4,"type":"unsupported"})"},
      {R"({"type":"display_info","seq":-1,"frameWidth":10,"frameHeight":10,"contentWidth":10,)"
       R"("contentHeight":10})",
       R"({"of":"display_info","seq":0,"type":"unsupported"})"},
      {R"({"type":"control_status","seq":2.5,"remoteEnabled":true})",
       R"({"of":"control_status","seq":0,"type":"unsupported"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(run(link.phone.write(c.message)));
    EXPECT_EQ(run(link.phone.read()).value_or(""), c.reply);
  }
  EXPECT_EQ(log_.count_containing("warning|[Pontiro Control] 收到高于本端协议版本的消息 "
                                  "type=touch since=1 version=0，回 unsupported"),
            1u);
  const auto after = snapshot();
  EXPECT_FALSE(after.display_info.has_value());
  EXPECT_FALSE(after.phone_remote_enabled);
}

}  // namespace
}  // namespace velmora::receiver::testing
