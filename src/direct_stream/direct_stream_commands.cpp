// Each command reads its arguments by the table and runs its body on the shared runtime; the
// relaunch only wakes the television's app again.
#include "direct_stream/direct_stream_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "direct_stream/direct_pipeline.h"
#include "direct_stream/direct_start.h"
#include "direct_stream/session_registry.h"
#include "direct_stream/wake_up.h"
#include "records/records/gst_cache.h"

namespace velmora::direct_stream {

namespace {

boost::asio::awaitable<Outcome> update_direct_fit_mode(app::StreamingState& state,
                                                       std::string fit_mode) {
  auto slot = state.direct_pipeline.lock();
  if (!slot) {
    co_return std::unexpected(slot.error());
  }
  if (**slot == nullptr) {
    co_return std::unexpected(std::string("Direct streaming is not running"));
  }
  co_return (**slot)->set_fit_mode(fit_mode);
}

}  // namespace

std::shared_ptr<RegistryGate> make_registry_gate(boost::asio::io_context& io) {
  return std::make_shared<RegistryGate>(io);
}

void register_direct_stream_commands(commands::CommandRegistry& registry, DirectStreamDeps deps) {
  registry.sync("get_direct_start_timeout_policy",
                [] { return records::direct_start_timeout_policy(); });
  DirectStartDeps start{.state = deps.state,
                        .io = deps.io,
                        .blocking = deps.blocking,
                        .gate = deps.gate.get(),
                        .channels = {.io = deps.io, .emit = deps.emit}};
  registry.async("start_direct_streaming",
                 [start](records::DirectNegotiationConfig config,
                         std::optional<std::string> source_id,
                         std::optional<std::uint32_t> monitor_index,
                         std::optional<std::uint64_t> monitor_handle,
                         std::optional<std::int32_t> crop_x, std::optional<std::int32_t> crop_y,
                         std::optional<std::uint32_t> crop_w, std::optional<std::uint32_t> crop_h) {
                   records::MirrorConfig capture;
                   capture.source_id = std::move(source_id);
                   capture.monitor_index = monitor_index;
                   capture.monitor_handle = monitor_handle;
                   capture.crop_x = crop_x;
                   capture.crop_y = crop_y;
                   capture.crop_w = crop_w;
                   capture.crop_h = crop_h;
                   return start_direct_streaming(start, std::move(config), std::move(capture));
                 });
  registry.async("stop_direct_streaming",
                 [deps] { return stop_direct_streaming(*deps.state, *deps.blocking, *deps.gate); });
  registry.async("update_direct_fit_mode", [deps](std::string fit_mode) {
    return update_direct_fit_mode(*deps.state, std::move(fit_mode));
  });
  registry.async(
      "relaunch_direct_streaming",
      [](std::string host, std::optional<std::uint16_t> device_port, std::string device_name) {
        return send_udp_wakeup(std::move(host), device_port, std::move(device_name));
      });
}

}  // namespace velmora::direct_stream
