// The payloads are written in their declared key order, so they travel as raw JSON text.
#include "direct_stream/channel_events.h"

#include <fmt/format.h>

#include "records/json/value.h"

namespace velmora::direct_stream {

namespace {

template <class Event>
void emit_event(const ChannelContext& context, std::string_view name, const Event& event) {
  if (!context.emit) {
    return;
  }
  try {
    context.emit(std::string(name), json::raw_json(json::to_compact(event)));
  } catch (const std::exception&) {
    // An event that cannot be delivered is dropped; the loop carries on.
  }
}

}  // namespace

DirectChannelLostEvent make_channel_lost_event(std::string_view session_id,
                                               std::string_view channel,
                                               std::string_view host,
                                               std::uint16_t port,
                                               std::uint32_t attempts,
                                               std::chrono::nanoseconds elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
  return DirectChannelLostEvent{
      .session_id = std::string(session_id),
      .channel = std::string(channel),
      .host = std::string(host),
      .port = port,
      .attempts = attempts,
      .elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(ms.count(), 0)),
      .message =
          fmt::format("{} 通道在 {} 秒内重连 {} 次仍未成功（{}:{}），电视端投屏服务已不可用",
                      channel, std::max<std::int64_t>(seconds.count(), 0), attempts, host, port),
  };
}

DirectNetworkWarningEvent make_network_warning_event(std::string_view session_id,
                                                     std::string_view channel,
                                                     std::string_view host,
                                                     std::uint16_t port,
                                                     std::uint32_t consecutive_timeouts) {
  return DirectNetworkWarningEvent{
      .session_id = std::string(session_id),
      .channel = std::string(channel),
      .host = std::string(host),
      .port = port,
      .error_kind = "timed_out",
      .consecutive_timeouts = consecutive_timeouts,
      .message =
          fmt::format("已成功唤醒电视并完成协商，但 {} 端口 {}:{} 连续 {} 次连接超时（每次 5 "
                      "秒）。数据端口疑似被防火墙或路由器静默丢弃，请检查 Windows "
                      "防火墙、安全软件或路由器是否拦截了Velmora投屏的连接。",
                      channel, host, port, consecutive_timeouts),
  };
}

void emit_channel_lost(const ChannelContext& context,
                       std::string_view session_id,
                       std::string_view channel,
                       std::string_view host,
                       std::uint16_t port,
                       std::uint32_t attempts,
                       std::chrono::nanoseconds elapsed) {
  emit_event(context, kChannelLostEvent,
             make_channel_lost_event(session_id, channel, host, port, attempts, elapsed));
}

void emit_network_warning(const ChannelContext& context,
                          std::string_view session_id,
                          std::string_view channel,
                          std::string_view host,
                          std::uint16_t port,
                          std::uint32_t consecutive_timeouts) {
  emit_event(context, kNetworkWarningEvent,
             make_network_warning_event(session_id, channel, host, port, consecutive_timeouts));
}

}  // namespace velmora::direct_stream
