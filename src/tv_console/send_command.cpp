// Sorted keys come from the JSON value itself (its objects order keys by bytes at every level);
// the writer keeps UTF-8 as it is and numbers in their own kind.
#include "tv_console/send_command.h"

#include <utility>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/debug_text.h"
#include "logging/logging.h"

namespace velmora::tv_console {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr const char* kLogTarget = "velmoracast_desktop::device";

std::string debug_string(const std::string& text) {
  // Some("…") without its wrapper: the same escapes as the other debug lines.
  std::string quoted = base::debug_quoted(text);
  return quoted.substr(5, quoted.size() - 6);
}

}  // namespace

json::Value build_ov_command(const records::SendCommandParams& params) {
  json::Value data = json::Value::object();
  if (params.event_data.is_object()) {
    for (const auto& [key, value] : params.event_data.items()) {
      if (key != "action") {
        data[key] = value;
      }
    }
  }
  data["action"] = params.event_name;
  return {{"type", 2}, {"data", std::move(data)}, {"from", "pc_cast"}, {"device", "device"}};
}

std::string describe_send_command_params(const records::SendCommandParams& params) {
  return "SendCommandParams { device_ip: " + debug_string(params.device_ip) +
         ", device_port: " + std::to_string(params.device_port) +
         ", event_name: " + debug_string(params.event_name) +
         ", event_data: " + json::write_compact(params.event_data) + " }";
}

asio::awaitable<std::expected<void, std::string>> send_command(records::SendCommandParams params) {
  auto log = logging::get(kLogTarget);
  log->info("[Backend] send_command called: {}", describe_send_command_params(params));
  auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  udp::socket socket(executor);
  socket.open(udp::v4(), ec);
  if (!ec) {
    socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  }
  if (ec) {
    co_return std::unexpected(ec.message());
  }
  log->info("[Backend] Port {} detected, sending STANDARD OvCommand (type: 2)", params.device_port);
  const std::string text = json::write_compact(build_ov_command(params));
  const std::string destination = params.device_ip + ":" + std::to_string(params.device_port);
  log->info("[Backend] Sending UDP packet to {}: {}", destination, text);

  udp::resolver resolver(executor);
  auto found = co_await resolver.async_resolve(udp::v4(), params.device_ip,
                                               std::to_string(params.device_port),
                                               asio::redirect_error(asio::use_awaitable, ec));
  if (!ec && found.empty()) {
    ec = asio::error::host_not_found;
  }
  if (!ec) {
    co_await socket.async_send_to(asio::buffer(text), found.begin()->endpoint(),
                                  asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) {
    log->error("[Backend] Failed to send UDP packet: {}", ec.message());
    co_return std::unexpected(ec.message());
  }
  co_return std::expected<void, std::string>();
}

}  // namespace velmora::tv_console
