// The two channel events as the web user interface receives them: name and payload text, keys
// in their fixed order, numbers unquoted.
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "direct_stream/channel_events.h"
#include "records/json/value.h"

namespace velmora::direct_stream {
namespace {

using namespace std::chrono_literals;

struct Emitted {
  std::vector<std::pair<std::string, std::string>> events;

  ChannelContext context() {
    return ChannelContext{.io = nullptr,
                          .emit = [this](const std::string& name, const json::Value& payload) {
                            events.emplace_back(name, json::write_compact(payload));
                          }};
  }
};

TEST(ChannelEvents, ChannelLostPayload) {
  Emitted emitted;
  emit_channel_lost(emitted.context(), "sess-7", "video", "192.168.49.2", 40001, 12,
                    61s + 500ms + 999'999ns);
  ASSERT_EQ(emitted.events.size(), 1U);
  EXPECT_EQ(emitted.events[0].first, "pontiro-channel-lost");
  EXPECT_EQ(emitted.events[0].second,
            R"({"session_id":"sess-7","channel":"video","host":"192.168.49.2","port":40001,)"
            R"("attempts":12,"elapsed_ms":61500,"message":"video 通道在 61 秒内重连 12 )"
            R"(次仍未成功（192.168.49.2:40001），电视端投屏服务已不可用"})");
}

TEST(ChannelEvents, NetworkWarningPayloadPerChannel) {
  for (const std::string channel : {"video", "audio", "control"}) {
    SCOPED_TRACE(channel);
    Emitted emitted;
    emit_network_warning(emitted.context(), "unknown", channel, "tv.local", 7001, 3);
    ASSERT_EQ(emitted.events.size(), 1U);
    EXPECT_EQ(emitted.events[0].first, "pontiro-network-warning");
    EXPECT_EQ(emitted.events[0].second,
              R"({"session_id":"unknown","channel":")" + channel +
                  R"(","host":"tv.local","port":7001,"error_kind":"timed_out",)"
                  R"("consecutive_timeouts":3,"message":"已成功唤醒电视并完成协商，但 )" +
                  channel +
                  R"( 端口 tv.local:7001 连续 3 次连接超时（每次 5 秒）。数据端口疑似被防火墙)"
                  R"(或路由器静默丢弃，请检查 Windows 防火墙、安全软件或路由器是否拦截了)"
                  R"(Velmora投屏的连接。"})");
  }
}

// Texts from the television are escaped, never spliced into the JSON.
TEST(ChannelEvents, EscapesTexts) {
  Emitted emitted;
  emit_network_warning(emitted.context(), "a\"b\\c", "video", "h", 1, 3);
  ASSERT_EQ(emitted.events.size(), 1U);
  auto parsed = json::parse(emitted.events[0].second);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ((*parsed)["session_id"], "a\"b\\c");
}

// A failing or missing emitter costs the loop nothing.
TEST(ChannelEvents, EmissionFailuresAreDropped) {
  ChannelContext throwing{.io = nullptr, .emit = [](const std::string&, const json::Value&) {
                            throw std::runtime_error("window gone");
                          }};
  EXPECT_NO_THROW(emit_channel_lost(throwing, "s", "video", "h", 1, 1, 1s));
  EXPECT_NO_THROW(emit_network_warning(ChannelContext{}, "s", "audio", "h", 1, 3));
}

}  // namespace
}  // namespace velmora::direct_stream
