#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "records/json/command_args.h"
#include "records/records/receiver_status.h"

namespace velmora::records {
namespace {

TEST(ReceiverStatusTest, DefaultIsWrittenWithEveryKey) {
  EXPECT_EQ(encode_receiver_status(default_receiver_status()),
            R"({"phase":"stopped","label":"未启动","bindIp":null,"signalingPort":null,)"
            R"("ssid":null,"connected":false,"error":null})");
  ReceiverStatus running = default_receiver_status();
  running.phase = "listening";
  running.bind_ip = "192.168.1.7";
  running.signaling_port = 27180;
  running.connected = true;
  EXPECT_EQ(running.serialize(),
            R"({"phase":"listening","label":"未启动","bindIp":"192.168.1.7",)"
            R"("signalingPort":27180,"ssid":null,"connected":true,"error":null})");
}

TEST(CastReceiverStatusTest, IdleStatusForm) {
  CastReceiverStatus status;
  status.device_name = "Velmora-PC";
  status.bind_ip = "0.0.0.0";
  const std::string text = json::to_compact(status);
  EXPECT_EQ(text, R"({"supported":false,"enabled":false,"phase":"idle","deviceName":"Velmora-PC",)"
                  R"("bindIp":"0.0.0.0","protocols":[],"error":null,"playback":{"active":false,)"
                  R"("token":"","kind":"none","source":"none","protocol":null,"state":"idle",)"
                  R"("controls":0,"positionMs":0,"durationMs":0,"volume":0.0,"muted":false,)"
                  R"("hasVideo":false,"videoWidth":0,"videoHeight":0,"videoFps":0.0}})");
  // The event loop only re-emits on a text change.
  EXPECT_EQ(json::to_compact(status), text);
}

TEST(CastReceiverStatusTest, PlayingStatusForm) {
  CastReceiverStatus status;
  status.supported = true;
  status.enabled = true;
  status.phase = CastReceiverPhase::running;
  status.protocols = {CastProtocol::dlna, CastProtocol::airplay};
  status.error = "port busy";
  auto& p = status.playback;
  p.active = true;
  p.token = "t-9";
  p.kind = CastPlaybackKind::mirror;
  p.source = CastPlaybackSource::realtime;
  p.protocol = CastProtocol::dlna;
  p.state = CastPlaybackState::seeking;
  p.controls = 0x1f;
  p.position_ms = -1;
  p.duration_ms = 9223372036854775807;
  p.volume = 1.0;
  p.has_video = true;
  p.video_width = 1920;
  p.video_height = 1080;
  p.video_fps = 29.97;
  EXPECT_EQ(json::to_compact(status),
            R"({"supported":true,"enabled":true,"phase":"running","deviceName":"","bindIp":"",)"
            R"("protocols":["dlna","airplay"],"error":"port busy","playback":{"active":true,)"
            R"("token":"t-9","kind":"mirror","source":"realtime","protocol":"dlna",)"
            R"("state":"seeking","controls":31,"positionMs":-1,)"
            R"("durationMs":9223372036854775807,"volume":1.0,"muted":false,"hasVideo":true,)"
            R"("videoWidth":1920,"videoHeight":1080,"videoFps":29.97}})");

  p.volume = std::numeric_limits<double>::quiet_NaN();
  p.video_fps = std::numeric_limits<double>::infinity();
  const std::string text = json::to_compact(status);
  EXPECT_NE(text.find(R"("volume":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("videoFps":null})"), std::string::npos) << text;
}

TEST(CastEnumsTest, EveryTextInOrder) {
  auto texts = [](const auto& traits) {
    std::string out;
    for (const auto& v : traits.kVariants) {
      out += std::string(v.text) + ",";
    }
    return out;
  };
  EXPECT_EQ(texts(json::EnumTraits<CastReceiverPhase>{}), "idle,starting,running,stopping,failed,");
  EXPECT_EQ(texts(json::EnumTraits<CastPlaybackKind>{}), "none,audio,video,mirror,");
  EXPECT_EQ(texts(json::EnumTraits<CastPlaybackSource>{}), "none,url,realtime,");
  EXPECT_EQ(texts(json::EnumTraits<CastPlaybackState>{}),
            "idle,preparing,buffering,playing,paused,seeking,finished,stopped,failed,");
  EXPECT_EQ(texts(json::EnumTraits<CastProtocol>{}), "dlna,airplay,");
}

TEST(CastProtocolTest, LogTexts) {
  EXPECT_EQ(json::to_log(CastProtocol::dlna), "Dlna");
  EXPECT_EQ(json::to_log(CastProtocol::airplay), "Airplay");
  EXPECT_EQ(json::to_log(std::optional<CastProtocol>{}), "None");
  EXPECT_EQ(json::to_log(std::optional<CastProtocol>{CastProtocol::dlna}), "Some(Dlna)");
  EXPECT_EQ(cast_instance_kind_log_text(CastInstanceKind::airplay), "AirPlay");
  EXPECT_EQ(cast_instance_kind_log_text(CastInstanceKind::dlna), "Dlna");
}

TEST(CastProtocolTest, ReadsArgument) {
  struct Case {
    std::string_view args;
    std::optional<CastProtocol> protocol;
    std::string_view failure;
  };

  const Case cases[] = {
      {R"({"protocol":"dlna"})", CastProtocol::dlna, ""},
      {R"({"protocol":"airplay"})", CastProtocol::airplay, ""},
      {R"({"protocol":{"airplay":null}})", CastProtocol::airplay, ""},
      {R"({"protocol":{"dlna":null}})", CastProtocol::dlna, ""},
      {R"({"protocol":"DLNA"})", std::nullopt,
       "unknown variant `DLNA`, expected `dlna` or `airplay`"},
      {R"({"protocol":{"Airplay":null}})", std::nullopt,
       "unknown variant `Airplay`, expected `dlna` or `airplay`"},
      {R"({"protocol":{}})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"protocol":{"dlna":null,"airplay":null}})", std::nullopt,
       "invalid value: map, expected map with a single key"},
      {R"({"protocol":1})", std::nullopt, "invalid type: integer `1`, expected string or map"},
      {R"({"protocol":null})", std::nullopt, "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    auto protocol = json::read_command_arg<CastProtocol>("cast_playback_control", "protocol",
                                                         json::Value::parse(c.args));
    if (c.protocol) {
      ASSERT_TRUE(protocol) << c.args << ": " << protocol.error();
      EXPECT_EQ(*protocol, *c.protocol) << c.args;
    } else {
      ASSERT_FALSE(protocol) << c.args;
      EXPECT_EQ(protocol.error(), "invalid args `protocol` for command `cast_playback_control`: " +
                                      std::string(c.failure))
          << c.args;
    }
  }
  // A non-null value under the one key is a wrong type; the exact expectation is the reader's.
  auto valued = json::read_command_arg<CastProtocol>(
      "cast_playback_control", "protocol", json::Value::parse(R"({"protocol":{"airplay":1}})"));
  ASSERT_FALSE(valued);
  EXPECT_TRUE(valued.error().find("invalid type: integer `1`") != std::string::npos)
      << valued.error();
}

TEST(CastPlaybackMetadataTest, AnswerForms) {
  EXPECT_EQ(json::to_compact(std::optional<CastPlaybackMetadata>{}), "null");
  CastPlaybackMetadata meta;
  meta.revision = 4;
  meta.title = "歌";
  meta.artwork_data_url = "data:image/png;base64,AA==";
  meta.duration_ms = 180000;
  EXPECT_EQ(json::to_compact(std::optional<CastPlaybackMetadata>{meta}),
            R"({"revision":4,"title":"歌","artist":null,"album":null,"lyrics":null,)"
            R"("artworkDataUrl":"data:image/png;base64,AA==","artworkUrl":null,)"
            R"("positionMs":null,"durationMs":180000})");
}

TEST(RemoteControlStatusTest, WithAndWithoutTextState) {
  RemoteControlStatus status;
  status.last_touch_status = "ok";
  EXPECT_EQ(json::to_compact(status),
            R"({"connected":false,"authenticated":false,"enabled":false,)"
            R"("accessibilityEnabled":false,"imeEnabled":false,"imeSelected":false,)"
            R"("textState":null,"textStateRevision":0,"error":null,"errorOperation":null,)"
            R"("lastTouchSeq":0,"lastTouchStatus":"ok"})");
  status.connected = true;
  status.text_state = RemoteTextState{true, "hi\n", -1};
  status.text_state_revision = 3;
  status.error = "denied";
  status.error_operation = "touch";
  status.last_touch_seq = 18446744073709551615u;
  EXPECT_EQ(json::to_compact(status),
            R"({"connected":true,"authenticated":false,"enabled":false,)"
            R"("accessibilityEnabled":false,"imeEnabled":false,"imeSelected":false,)"
            R"("textState":{"focused":true,"text":"hi\n","cursor":-1},"textStateRevision":3,)"
            R"("error":"denied","errorOperation":"touch","lastTouchSeq":18446744073709551615,)"
            R"("lastTouchStatus":"ok"})");
}

TEST(ReceiverPointerStateTest, Form) {
  ReceiverPointerState state;
  state.x = -10;
  state.y = 20;
  state.over_receiver = true;
  state.cast_surface_x = -1;
  state.left_down = true;
  state.inside_phone = true;
  state.phone_x = 0.5;
  state.phone_y = 1;
  state.wheel_delta = -120;
  EXPECT_EQ(json::to_compact(state),
            R"({"x":-10,"y":20,"overReceiver":true,"overCastSurface":false,)"
            R"("castSurfacePressed":false,"castSurfaceX":-1,"castSurfaceY":0,"leftDown":true,)"
            R"("leftPressed":false,"leftReleased":false,"rightPressed":false,)"
            R"("middlePressed":false,"surfacePressed":false,"surfaceReleased":false,)"
            R"("insidePhone":true,"phoneX":0.5,"phoneY":1.0,"wheelDelta":-120})");
  EXPECT_EQ(json::to_compact(ReceiverWindowState{true, false}),
            R"({"fullscreen":true,"verticalFullscreen":false})");
}

}  // namespace
}  // namespace velmora::records
