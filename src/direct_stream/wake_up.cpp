// The wake-up datagram, written as a JSON value so that the writer's key order is the order the
// television expects.
#include "direct_stream/wake_up.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "direct_stream/detail/resolve.h"
#include "direct_stream/negotiation_log.h"
#include "records/json/value.h"

namespace velmora::direct_stream {
namespace asio = boost::asio;

std::string wake_up_message(std::string_view device_name) {
  json::Value args = {{"cast_protocol", 1},
                      {"device_name", std::string(device_name)},
                      {"from", "tv.zuno.velmora.pontiro"}};
  json::Value data = {{"action", "start_ov"}, {"args", std::move(args)},
                      {"flags", 8},           {"from", "velmora_mobile"},
                      {"pageTag", "pontiro"}, {"pkg", "tv.zuno.velmora.pontiro"},
                      {"splash", -1}};
  json::Value message = {
      {"data", std::move(data)}, {"device", "device"}, {"from", "pc_cast"}, {"type", 2}};
  return json::write_compact(message);
}

std::vector<std::uint16_t> wake_up_ports(std::optional<std::uint16_t> device_port) {
  if (!device_port) {
    return {52358, 52359};
  }
  if (*device_port == 52358 || *device_port == 52359) {
    return {*device_port};
  }
  return {*device_port, 52358};
}

asio::awaitable<void> send_udp_wakeup(std::string host,
                                      std::optional<std::uint16_t> device_port,
                                      std::string device_name) {
  const auto log = tcp_stream_log();
  const std::string message = wake_up_message(device_name);
  asio::ip::udp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code error;
  socket.open(asio::ip::udp::v4(), error);
  if (!error) {
    socket.bind({asio::ip::address_v4::any(), 0}, error);
  }
  if (error) {
    log->warn("pontiro-tcp | Failed to bind UDP socket for wake-up: {}", error.message());
    co_return;
  }
  for (std::uint16_t port : wake_up_ports(device_port)) {
    const std::string target = host + ":" + std::to_string(port);
    log->info("pontiro-tcp | Sending UDP wake-up to {}: {}", target, message);
    auto lookup = detail::resolve_first(host);
    detail::Resolved resolved = co_await std::move(lookup);
    std::string failure = resolved.error;
    if (failure.empty()) {
      auto send = socket.async_send_to(asio::buffer(message), {resolved.address, port},
                                       asio::as_tuple(asio::use_awaitable));
      auto [sent, bytes] = co_await std::move(send);
      (void)bytes;
      if (sent) {
        failure = sent.message();
      }
    }
    if (!failure.empty()) {
      log->warn("pontiro-tcp | UDP wake-up failed for {}: {}", target, failure);
    } else {
      log->info("pontiro-tcp | UDP wake-up sent successfully to {}", target);
    }
  }
}

}  // namespace velmora::direct_stream
