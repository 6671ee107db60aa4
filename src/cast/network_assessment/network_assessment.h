// How good the computer's way to a television is: the adapter the traffic leaves by, its kind,
// Wi-Fi band and signal, a tier with its explanation, and the Wi-Fi frequency the television
// reports of itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/registry.h"
#include "devices/network_path.h"
#include "platform/host_query/network_query.h"
#include "records/records/device_network.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::cast {

struct NetworkAssessmentDeps {
  // The adapter listing, the Wi-Fi reports and the probe requests block: they run here.
  boost::asio::thread_pool* blocking = nullptr;
  // Outlives the registry.
  host_query::NetworkQuery* network = nullptr;
  devices::NetworkPathSettings path;
  // The television app's ports, asked in this order.
  std::vector<std::uint16_t> tv_ports = {27181, 27180};
  std::chrono::milliseconds probe_timeout{800};
};

// The top-level "infraFreq" of a reply body, when it is an integer that fits 64 signed bits.
std::optional<std::int64_t> read_infra_freq(std::string_view body);

// A task of the shared runtime; fails only with get_local_ip's failure text.
boost::asio::awaitable<std::expected<records::CastNetworkAssessment, std::string>>
assess_cast_network(std::optional<std::string> target_ip, NetworkAssessmentDeps deps);

void register_network_assessment_commands(commands::CommandRegistry& registry,
                                          NetworkAssessmentDeps deps);

}  // namespace velmora::cast
