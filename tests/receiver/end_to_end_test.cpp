// The scripted phone against the whole back end: the receiver started by the application with
// its fixed ports in a namespace of the test's own, the real decode pipeline, stop_receiver and
// a second session.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "fakes/temp_folder.h"
#include "receiver/end_to_end_harness.h"
#include "receiver/end_to_end_phone_media.h"

namespace velmora::receiver {
namespace {

using namespace std::chrono_literals;
using testing::count_of;

using testing::captured;
using testing::find_event;
using testing::json_lines;
using testing::PhoneMedia;

const PhoneMedia& phone_media() {
  static const velmora::testing::TempFolder folder;
  static const PhoneMedia media = testing::make_phone_media(folder.path().string(), 1280, 720);
  return media;
}

std::vector<std::string> phone_argv(double seconds, std::vector<std::string> extra = {}) {
  const PhoneMedia& media = phone_media();
  std::vector<std::string> argv = {VELMORA_SCRIPTED_PHONE,
                                   "--signaling-port",
                                   "27181",
                                   "--video",
                                   media.video,
                                   "--audio",
                                   media.audio,
                                   "--seconds",
                                   std::to_string(seconds)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

TEST(ReceiverEndToEnd, PhoneSessionStopAndSecondSession) {
  phone_media();
  testing::ReceiverHarness harness;
  ASSERT_TRUE(harness.start());
  EXPECT_EQ(harness.call("start_receiver")["ok"], true);
  ASSERT_TRUE(harness.wait_for_label("启动中"));
  ASSERT_TRUE(harness.wait_for_label("等待手机连接 · 127.0.0.1:27181"));

  auto phone = harness.spawn_inside(phone_argv(10, {"--until-closed"}));
  ASSERT_TRUE(harness.wait_for_label("手机已连接 · 127.0.0.1")) << harness.log();
  // The phone streams for 10 s, then waits for the receiver to hang up.
  harness.read_for(11s);
  const std::string during = harness.log();
  EXPECT_EQ(harness.call("stop_receiver")["result"], nullptr);
  auto first = phone.wait_for(30s);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status.code, 0) << first->err;
  const auto lines = json_lines(first->out);
  ASSERT_GE(lines.size(), 3U) << first->out;

  // Greeted first, with the exact reply before it.
  ASSERT_EQ(lines[0]["event"], "negotiated");
  const std::string session_id = lines[0]["sessionId"];
  EXPECT_EQ(lines[0]["body"],
            R"({"ports":{"audio":27184,"control":27185,"video":27183},"proto":{"features":)"
            R"(["video_h264","audio_aac","touch","key_nav","key_enter","text_set"],)"
            R"("minVersion":1,"version":1},"protocolVersion":1,"sessionId":")" +
                session_id +
                R"(","status":"accept","tvInfo":{"ip":"127.0.0.1","mac":"02:00:00:00:00:01",)"
                R"("network":"wifi","sdkInt":30,"versionRelease":"11"},"video":)"
                R"({"bitrateMode":"cbr","maxBitrateKbps":12000,"maxTier":3,"targetFps":60}})");
  EXPECT_EQ(lines[1]["text"], "HELLO|role=tv|transport=tcp_multi_port|control=27185");
  EXPECT_EQ(lines[2]["text"], R"({"type":"status_request"})");
  const auto* streamed = find_event(lines, "streamed");
  ASSERT_NE(streamed, nullptr);
  EXPECT_FALSE((*streamed)["write_failed"].get<bool>());
  EXPECT_GE((*streamed)["video"].get<int>(), 290);
  EXPECT_NE(find_event(lines, "control", R"({"enabled":false,"type":"control_enable"})"), nullptr)
      << first->out;
  EXPECT_NE(find_event(lines, "control_closed"), nullptr);
  const auto* after = find_event(lines, "media_after_close");
  ASSERT_NE(after, nullptr) << first->out;
  EXPECT_TRUE((*after)["refused"].get<bool>());

  // The real pipeline decoded the stream while the phone sent it.
  EXPECT_NE(during.find("[Pontiro Receiver] video frames received: 300 "), std::string::npos)
      << during;
  EXPECT_NE(during.find("[Pontiro Receiver] video frames decoded by GStreamer: 30"),
            std::string::npos);
  EXPECT_NE(during.find("[Pontiro Receiver] video frames decoded by GStreamer: 240"),
            std::string::npos);
  EXPECT_NE(harness.log().find("Video client rejected (session closed by PC): 127.0.0.1:"),
            std::string::npos);
  ASSERT_TRUE(harness.wait_for_label("等待手机连接 · 127.0.0.1"));

  // A new negotiation clears the hang-up: the second session streams.
  auto second = harness.spawn_inside(phone_argv(2));
  ASSERT_TRUE(harness.wait_for_label("手机已连接 · 127.0.0.1"));
  auto finished = second.wait_for(30s);
  ASSERT_TRUE(finished);
  ASSERT_EQ(finished->status.code, 0) << finished->err;
  const auto again = json_lines(finished->out);
  ASSERT_NE(find_event(again, "hello_reply", R"({"type":"status_request"})"), nullptr)
      << finished->out;
  const auto* streamed_again = find_event(again, "streamed");
  ASSERT_NE(streamed_again, nullptr);
  EXPECT_FALSE((*streamed_again)["write_failed"].get<bool>());
  EXPECT_GE(count_of(harness.log(), "New session started: tavocast_dt_"), 2U);
}

// Media from any other address is refused while the phone's session stands.
TEST(ReceiverEndToEnd, PeerCheckFromAnotherAddress) {
  phone_media();
  testing::ReceiverHarness harness;
  ASSERT_TRUE(harness.start());
  harness.call("start_receiver");
  ASSERT_TRUE(harness.wait_for_label("等待手机连接 · 127.0.0.1:27181"));
  auto phone = harness.spawn_inside(phone_argv(3));
  ASSERT_TRUE(harness.wait_for_label("手机已连接 · 127.0.0.1"));
  auto intruder = harness.spawn_inside({VELMORA_SCRIPTED_PHONE, "--video-port", "27183",
                                        "--audio-port", "27184", "--source-ip", "127.0.0.2",
                                        "--video", phone_media().video, "--seconds", "2"});
  auto refused = intruder.wait_for(30s);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->out.find(R"("write_failed":true)"), std::string::npos) << refused->out;
  auto finished = phone.wait_for(30s);
  ASSERT_TRUE(finished);
  EXPECT_NE(finished->out.find(R"("write_failed":false)"), std::string::npos) << finished->out;
  const std::string log = harness.log();
  EXPECT_NE(log.find("Video client rejected (not the negotiated phone): 127.0.0.2:"),
            std::string::npos);
  EXPECT_NE(log.find("Audio client rejected (not the negotiated phone): 127.0.0.2:"),
            std::string::npos);
}

}  // namespace
}  // namespace velmora::receiver
