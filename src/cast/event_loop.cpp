// The status is compared as its JSON text, so an unchanged status costs no event.
#include "cast/event_loop.h"

#include <exception>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cast/commands/cast_commands.h"
#include "cast/log.h"
#include "logging/logging.h"
#include "records/json/record.h"

namespace velmora::cast {

namespace {

std::string describe_protocol(const std::optional<records::CastProtocol>& protocol) {
  if (!protocol) {
    return "None";
  }
  return *protocol == records::CastProtocol::dlna ? "Some(Dlna)" : "Some(Airplay)";
}

}  // namespace

void run_cast_event_cycle(const CastEventLoopDeps& deps, CastEventLoopMemory& memory) {
  CastBackendPtr backend = running_backend(*deps.state);
  if (!backend) {
    memory.last_playback.reset();
    memory.last_status_text.clear();
    memory.last_surface_protocol.reset();
    if (memory.surface_playback) {
      memory.surface_playback.reset();
      deps.hide_cast_surface();
    }
    return;
  }
  records::CastReceiverStatus status = backend->cast_status();
  status.enabled = deps.state->enabled.load();
  const records::CastPlaybackStatus& playback = status.playback;
  const CastPlaybackKey key{playback.protocol, playback.token};
  if (playback.active) {
    if (!playback.token.empty() && memory.last_playback != key) {
      cast_log()->info("[Cast] 检测到新投放（protocol={}, token={}），抢占挂断Velmora会话",
                       describe_protocol(playback.protocol), playback.token);
      deps.stop_phone_receiver();
    }
    memory.last_playback = key;
  } else {
    memory.last_playback.reset();
  }
  if (playback.active && playback.kind != records::CastPlaybackKind::none) {
    if (memory.surface_playback != key) {
      const bool keep_visible = playback.protocol == records::CastProtocol::dlna &&
                                memory.last_surface_protocol == records::CastProtocol::dlna;
      deps.show_receiver_window(keep_visible);
      memory.last_surface_protocol = playback.protocol;
      memory.surface_playback = key;
    }
  } else if (memory.surface_playback) {
    memory.surface_playback.reset();
    deps.hide_cast_surface();
  }
  std::string text;
  try {
    text = json::to_compact(status);
  } catch (const std::exception& e) {
    cast_log()->warn("[Cast] status 序列化失败: {}", e.what());
    memory.last_status_text.clear();
    return;
  }
  if (text == memory.last_status_text) {
    return;
  }
  memory.last_status_text = std::move(text);
  try {
    deps.emit_status(status);
  } catch (const std::exception& e) {
    cast_log()->warn("[Cast] status 事件发送失败: {}", e.what());
  }
}

boost::asio::awaitable<void> run_cast_event_loop(CastEventLoopDeps deps) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  CastEventLoopMemory memory;
  for (;;) {
    timer.expires_after(deps.period);
    co_await timer.async_wait(boost::asio::use_awaitable);
    run_cast_event_cycle(deps, memory);
  }
}

}  // namespace velmora::cast
