// Route lookups through connected UDP sockets and the choice among the adapter list; VPN and
// proxy adapters hand out 198.18.0.0/16 addresses that a television cannot reach.
#include "devices/network_path.h"

#include <algorithm>
#include <cerrno>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/await.h"
#include "base/os_error.h"
#include "devices/log.h"
#include "devices/network_adapters.h"
#include "logging/logging.h"

namespace velmora::devices {

namespace {

class Socket {
public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

  ~Socket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }

private:
  int fd_;
};

sockaddr_in socket_address(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(ip);
  address.sin_port = htons(port);
  return address;
}

// Binds to 0.0.0.0:0, connects to ip:port and reads the local address; each failure says
// which step failed in `step`.
std::expected<std::uint32_t, std::string>
local_address_toward(std::uint32_t ip, std::uint16_t port, const char** step) {
  Socket socket;
  *step = "bind";
  if (socket.fd() < 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  sockaddr_in any = socket_address(0, 0);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  *step = "connect";
  sockaddr_in remote = socket_address(ip, port);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  *step = "local address";
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  return ntohl(local.sin_addr.s_addr);
}

bool is_private(std::uint32_t ip) {
  const std::uint32_t a = ip >> 24;
  const std::uint32_t b = (ip >> 16) & 0xff;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

std::optional<std::uint32_t> usable(const std::string& text) {
  auto ip = read_address(text);
  if (ip && is_usable_address(*ip)) {
    return ip;
  }
  return std::nullopt;
}

int kind_rank(const std::string& type) {
  return type == "ethernet" ? 0 : type == "wifi" ? 1 : 2;
}

// The route toward the target, when it gives a usable address.
std::optional<std::string> routed_address_for(std::uint32_t target) {
  const char* step = "";
  auto local = local_address_toward(target, 9, &step);
  if (!local) {
    if (std::string_view(step) == "bind") {
      device_log()->warn("[Network] 路由探测 socket 绑定失败: {}", local.error());
    }
    return std::nullopt;
  }
  if (is_usable_address(*local)) {
    return dotted(*local);
  }
  device_log()->warn(
      "[Network] 路由探测得到的本机地址 {} 不可用（疑似 VPN/虚拟网卡），回退到网卡枚举",
      dotted(*local));
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> read_address(std::string_view text) {
  std::string head(text.substr(0, text.find(':')));
  in_addr address{};
  if (::inet_pton(AF_INET, head.c_str(), &address) != 1) {
    return std::nullopt;
  }
  return ntohl(address.s_addr);
}

bool is_usable_address(std::uint32_t ip) {
  const std::uint32_t a = ip >> 24;
  const std::uint32_t ab = ip >> 16;
  return ip != 0 && a != 127 && ab != ((169u << 8) | 254u) && ab != ((198u << 8) | 18u);
}

std::string dotted(std::uint32_t ip) {
  in_addr address{htonl(ip)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::expected<std::string, std::string> get_local_ip(const NetworkPathSettings& settings) {
  auto probe = read_address(settings.route_probe);
  if (!probe) {
    return std::unexpected("route probe address " + settings.route_probe + " is not an address");
  }
  const char* step = "";
  auto local = local_address_toward(*probe, 80, &step);
  if (!local) {
    return std::unexpected(local.error());
  }
  return dotted(*local);
}

std::optional<NetworkAdapterInfo>
find_adapter_for_ip(const std::vector<NetworkAdapterInfo>& adapters,
                    const std::optional<std::string>& target) {
  const auto find =
      [&](const std::function<bool(std::uint32_t)>& fits) -> std::optional<NetworkAdapterInfo> {
    for (const auto& entry : adapters) {
      if (auto ip = usable(entry.ip); ip && fits(*ip)) {
        return entry;
      }
    }
    return std::nullopt;
  };
  if (auto wanted = target ? read_address(*target) : std::nullopt) {
    if (auto same_subnet = find([&](std::uint32_t ip) { return (ip >> 8) == (*wanted >> 8); })) {
      return same_subnet;
    }
  }
  if (auto private_one = find(is_private)) {
    return private_one;
  }
  return find([](std::uint32_t) { return true; });
}

std::vector<NetworkAdapterInfo> sort_by_kind(std::vector<NetworkAdapterInfo> adapters) {
  std::stable_sort(adapters.begin(), adapters.end(),
                   [](const NetworkAdapterInfo& a, const NetworkAdapterInfo& b) {
                     return kind_rank(a.type) < kind_rank(b.type);
                   });
  return adapters;
}

boost::asio::awaitable<std::expected<std::vector<NetworkAdapterInfo>, std::string>>
get_network_adapters(boost::asio::thread_pool& pool, host_query::NetworkQuery& query) {
  using Listing = std::expected<std::vector<NetworkAdapterInfo>, std::string>;
  std::function<Listing()> job = [&query] {
    return list_network_adapters(query);
  };
  std::string failure_text;
  try {
    auto task = base::run_blocking(pool, std::move(job));
    Listing listing = co_await std::move(task);
    co_return listing;
  } catch (const std::exception& e) {
    failure_text = e.what();
  } catch (...) {
    failure_text = "unknown failure";
  }
  co_return std::unexpected("网卡枚举任务失败: " + failure_text);
}

std::string choose_local_ip(const std::string& route_address,
                            std::vector<NetworkAdapterInfo> adapters,
                            const std::optional<std::string>& target_ip) {
  if (auto chosen = find_adapter_for_ip(sort_by_kind(std::move(adapters)), target_ip)) {
    return chosen->ip;
  }
  if (auto route = read_address(route_address); route && !is_usable_address(*route)) {
    device_log()->warn(
        "[Network] 回退本机地址 {} 疑似 VPN/fake-IP 虚拟网卡地址，电视端可能无法连接",
        route_address);
  }
  return route_address;
}

boost::asio::awaitable<std::expected<std::string, std::string>>
get_local_ip_for_target(std::optional<std::string> target_ip,
                        NetworkPathSettings settings,
                        boost::asio::thread_pool& pool,
                        host_query::NetworkQuery& query) {
  if (auto target = target_ip ? read_address(*target_ip) : std::nullopt) {
    if (auto routed = routed_address_for(*target)) {
      co_return *routed;
    }
  }
  auto route = get_local_ip(settings);
  if (!route) {
    co_return std::unexpected(std::move(route.error()));
  }
  auto listing_task = get_network_adapters(pool, query);
  auto listing = co_await std::move(listing_task);
  std::vector<NetworkAdapterInfo> adapters;
  if (listing) {
    adapters = std::move(*listing);
  }
  co_return choose_local_ip(*route, std::move(adapters), target_ip);
}

WifiSignal wifi_info_for_adapter(host_query::NetworkQuery& query,
                                 const NetworkAdapterInfo& adapter) {
  if (adapter.type != "wifi") {
    return {};
  }
  if (auto block = query_wlan_interface(query, adapter.name); block && block->signal) {
    return {true, *block->signal};
  }
  if (auto block = query_wlan_interface(query, adapter.id)) {
    return block->signal ? WifiSignal{true, *block->signal} : WifiSignal{};
  }
  return {};
}

ExitGrade describe_network_exit(const NetworkAdapterInfo& adapter,
                                bool signal_known,
                                std::uint8_t signal,
                                const std::optional<std::string>& band) {
  const std::string& name = adapter.name;
  const std::string percent = std::to_string(signal);
  if (adapter.type == "ethernet") {
    return {"strong", "当前出口为有线网络 " + name};
  }
  if (adapter.type == "virtual") {
    return {"medium", "当前出口为虚拟网卡 " + name + "，按中档处理"};
  }
  if (adapter.type != "wifi") {
    return {"medium", "当前出口为 " + name + "，按中档处理"};
  }
  if (band == "2.4g") {
    const std::string head = "当前出口为 2.4G Wi-Fi " + name + "，";
    if (!signal_known) {
      return {"medium", head + "未获取到信号强度，按保守中档处理"};
    }
    return signal >= 70 ? ExitGrade{"medium", head + "信号约 " + percent + "%，按保守中档处理"}
                        : ExitGrade{"weak", head + "信号约 " + percent + "%，按保守弱档处理"};
  }
  const std::string head =
      "当前出口为 " + std::string(band == "5g" ? "5G Wi-Fi" : "Wi-Fi") + " " + name + "，";
  if (!signal_known) {
    return {"medium", head + "未获取到信号强度，按中档处理"};
  }
  const char* tier = signal >= 80 ? "strong" : signal >= 55 ? "medium" : "weak";
  return {tier, head + "信号约 " + percent + "%"};
}

}  // namespace velmora::devices
