// Which local address a television can reach, which adapter serves its subnet, and how good the
// outgoing link is. Route probes connect a UDP socket, which sends nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/host_query/network_query.h"
#include "records/records/network_adapter.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::devices {

using records::NetworkAdapterInfo;

struct NetworkPathSettings {
  // Any address routed like the Internet; only the route to it is looked up.
  std::string route_probe = "8.8.8.8";
};

// The IPv4 address of the text before its first ":" (no trimming), host byte order.
std::optional<std::uint32_t> read_address(std::string_view text);

// Not 0.0.0.0, 127.0.0.0/8, 169.254.0.0/16 nor the fake-IP range 198.18.0.0/16.
bool is_usable_address(std::uint32_t ip);

std::string dotted(std::uint32_t ip);

// The local address of the route to the probe address. Any thread; does not block.
std::expected<std::string, std::string> get_local_ip(const NetworkPathSettings& settings);

// The /24 match for the target first, then a private address, then any usable one, in the
// order of `adapters`.
std::optional<NetworkAdapterInfo>
find_adapter_for_ip(const std::vector<NetworkAdapterInfo>& adapters,
                    const std::optional<std::string>& target);

// Wired entries first, then Wi-Fi, then the rest, each kind in list order.
std::vector<NetworkAdapterInfo> sort_by_kind(std::vector<NetworkAdapterInfo> adapters);

// The adapter list on the blocking pool; a job that fails gives "网卡枚举任务失败: ...".
boost::asio::awaitable<std::expected<std::vector<NetworkAdapterInfo>, std::string>>
get_network_adapters(boost::asio::thread_pool& pool, host_query::NetworkQuery& query);

// The local address a television at `target_ip` can reach. A task of the shared runtime.
boost::asio::awaitable<std::expected<std::string, std::string>>
get_local_ip_for_target(std::optional<std::string> target_ip,
                        NetworkPathSettings settings,
                        boost::asio::thread_pool& pool,
                        host_query::NetworkQuery& query);

// After the route address is known: the adapter list's choice, else the route address.
std::string choose_local_ip(const std::string& route_address,
                            std::vector<NetworkAdapterInfo> adapters,
                            const std::optional<std::string>& target_ip);

struct WifiSignal {
  bool known = false;
  std::uint8_t percent = 0;
};

// Blocks while netsh's report runs (once or twice).
WifiSignal wifi_info_for_adapter(host_query::NetworkQuery& query,
                                 const NetworkAdapterInfo& adapter);

struct ExitGrade {
  std::string tier;  // "strong", "medium" or "weak"
  std::string description;
};

ExitGrade describe_network_exit(const NetworkAdapterInfo& adapter,
                                bool signal_known,
                                std::uint8_t signal,
                                const std::optional<std::string>& band);

}  // namespace velmora::devices
