// The television app's command: one UDP datagram holding the compact JSON OvCommand.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "records/json/value.h"
#include "records/records/command_requests.h"

namespace velmora::tv_console {

// {"data":{"action":<event_name>, ...event_data's other keys},"device":"device",
// "from":"pc_cast","type":2}; only an object event_data adds keys.
json::Value build_ov_command(const records::SendCommandParams& params);

// "SendCommandParams { device_ip: "…", device_port: N, event_name: "…", event_data: <json> }".
std::string describe_send_command_params(const records::SendCommandParams& params);

// Sends the command to device_ip:device_port (a host name's first IPv4 address) from a socket on
// 0.0.0.0:0; no answer is awaited. Fails with the system's text of the step that failed.
boost::asio::awaitable<std::expected<void, std::string>>
send_command(records::SendCommandParams params);

}  // namespace velmora::tv_console
