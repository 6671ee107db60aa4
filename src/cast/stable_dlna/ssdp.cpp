// Announcements and goodbyes of all fronts pass one process-wide lock: a restarted front's
// alive and the old front's byebye of the same UUID never cross, and the old byebye is dropped
// once the new front is online, else controllers drop the renderer after a restart.
#include "cast/stable_dlna/ssdp.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/utf8.h"
#include "cast/stable_dlna/detail/socket.h"
#include "cast/stable_dlna/log.h"
#include "cast/stable_dlna/search_budget.h"
#include "cast/stable_dlna/ssdp_message.h"

namespace velmora::cast::stable_dlna {

namespace {

constexpr std::string_view kGroup = "239.255.255.250";
constexpr std::uint16_t kSsdpPort = 1900;
constexpr int kReceiveTimeoutMs = 500;
constexpr auto kRefreshInterval = std::chrono::seconds(10);
constexpr std::size_t kDatagramBuffer = 2048;

// Which front of each UUID sent the latest alive; fronts are numbered in start order.
struct AnnounceRegistry {
  std::mutex mutex;
  std::uint64_t next_front = 1;
  std::map<std::string, std::uint64_t> latest_alive;
};

AnnounceRegistry& announce_registry() {
  static AnnounceRegistry registry;
  return registry;
}

void send_set(const StableDlnaFront& front, int socket, std::string_view nts) {
  for (const std::string& nt : notification_types(front)) {
    (void)send_ssdp_notify(front, socket, nt, nts);
  }
}

struct Subnet {
  std::uint32_t address = 0;  // host order
  std::uint32_t mask = 0;

  bool contains(std::uint32_t other) const { return (other & mask) == (address & mask); }
};

// The bind address's subnet as the interface list gives it; none when no interface holds it.
std::optional<Subnet> bind_subnet(const std::string& bind_ip) {
  in_addr wanted{};
  if (inet_pton(AF_INET, bind_ip.c_str(), &wanted) != 1) {
    return std::nullopt;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return std::nullopt;
  }
  std::optional<Subnet> found;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_netmask == nullptr ||
        it->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (address->sin_addr.s_addr == wanted.s_addr) {
      const auto* mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask);
      found = Subnet{ntohl(address->sin_addr.s_addr), ntohl(mask->sin_addr.s_addr)};
      break;
    }
  }
  freeifaddrs(list);
  return found;
}

std::expected<detail::Socket, std::string> open_announcing_socket(const std::string& bind_ip) {
  detail::Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    return std::unexpected(detail::last_error_text());
  }
  auto address = detail::ipv4_address(bind_ip, 0);
  if (!address) {
    return std::unexpected(address.error());
  }
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(detail::last_error_text());
  }
  return socket;
}

std::expected<detail::Socket, std::string> open_listening_socket(const std::string& bind_ip) {
  detail::Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    return std::unexpected(detail::last_error_text());
  }
  int on = 1;
  if (setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return std::unexpected(detail::last_error_text());
  }
  auto any = detail::ipv4_address("0.0.0.0", kSsdpPort);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*any), sizeof *any) != 0) {
    return std::unexpected(detail::last_error_text());
  }
  ip_mreq membership{};
  inet_pton(AF_INET, std::string(kGroup).c_str(), &membership.imr_multiaddr);
  if (inet_pton(AF_INET, bind_ip.c_str(), &membership.imr_interface) != 1) {
    return std::unexpected("invalid IPv4 address: " + bind_ip);
  }
  if (setsockopt(socket.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) !=
      0) {
    return std::unexpected(detail::last_error_text());
  }
  if (auto set = detail::set_receive_timeout(socket.get(), kReceiveTimeoutMs); !set) {
    return std::unexpected(set.error());
  }
  return socket;
}

std::int64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

void answer_search(const StableDlnaFront& front,
                   int socket,
                   std::string_view text,
                   const sockaddr_in& source,
                   SearchBudget& budget) {
  for (const std::string& nt : match_search(front, text)) {
    if (!budget.take(source.sin_addr.s_addr, SearchBudget::Clock::now())) {
      return;
    }
    std::string answer = build_search_answer(front, nt, unix_seconds_now());
    (void)::sendto(socket, answer.data(), answer.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&source), sizeof source);
  }
}

}  // namespace

std::string description_address(const StableDlnaFront& front) {
  return "http://" + front.bind_ip + ":" + std::to_string(front.http_port) + "/dlna/renderers/" +
         front.stable_segment() + "/description.xml";
}

std::vector<std::string> notification_types(const StableDlnaFront& front) {
  return {"upnp:rootdevice",
          "uuid:" + front.device_uuid,
          "urn:schemas-upnp-org:device:MediaRenderer:1",
          "urn:schemas-upnp-org:service:AVTransport:1",
          "urn:schemas-upnp-org:service:ConnectionManager:1",
          "urn:schemas-upnp-org:service:RenderingControl:1"};
}

std::string unique_service_name(const StableDlnaFront& front, std::string_view nt) {
  if (nt.starts_with("uuid:")) {
    return std::string(nt);
  }
  return "uuid:" + front.device_uuid + "::" + std::string(nt);
}

std::string
build_ssdp_notify(const StableDlnaFront& front, std::string_view nt, std::string_view nts) {
  std::string out = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";
  if (nts == kSsdpAlive) {
    out.append("CACHE-CONTROL: max-age=1800\r\nLOCATION: ")
        .append(description_address(front))
        .append("\r\n");
  }
  out.append("NT: ").append(nt).append("\r\nNTS: ").append(nts).append("\r\nUSN: ");
  out.append(unique_service_name(front, nt)).append("\r\n\r\n");
  return out;
}

std::string
build_search_answer(const StableDlnaFront& front, std::string_view nt, std::int64_t unix_seconds) {
  std::string out = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nDATE: unix-";
  out.append(std::to_string(unix_seconds)).append("\r\nEXT:\r\nLOCATION: ");
  out.append(description_address(front)).append("\r\nSERVER: VelmoraCast/1.0 UPnP/1.0\r\nST: ");
  out.append(nt).append("\r\nUSN: ").append(unique_service_name(front, nt));
  out.append("\r\nCONTENT-LENGTH: 0\r\n\r\n");
  return out;
}

std::vector<std::string> match_search(const StableDlnaFront& front, std::string_view text) {
  std::optional<std::string> target = parse_search_target(text);
  if (!target) {
    return {};
  }
  return matching_notification_types(notification_types(front), *target);
}

std::expected<void, std::string> send_ssdp_notify(const StableDlnaFront& front,
                                                  int socket,
                                                  std::string_view nt,
                                                  std::string_view nts) {
  std::string message = build_ssdp_notify(front, nt, nts);
  auto group = detail::ipv4_address(std::string(kGroup), kSsdpPort);
  if (::sendto(socket, message.data(), message.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&*group), sizeof *group) < 0) {
    return std::unexpected(detail::last_error_text());
  }
  return {};
}

void run_ssdp_loop(StableDlnaFrontPtr front) {
  auto announcing = open_announcing_socket(front->bind_ip);
  if (!announcing) {
    front_log()->warn("[Cast][stable] SSDP socket 绑定失败: {}", announcing.error());
    return;
  }
  in_addr interface {};
  inet_pton(AF_INET, front->bind_ip.c_str(), &interface);
  if (setsockopt(announcing->get(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) !=
      0) {
    front_log()->warn("[Cast][stable] 组播出口网卡设置失败: {}", detail::last_error_text());
  }
  auto listening = open_listening_socket(front->bind_ip);
  if (!listening) {
    front_log()->warn("[Cast][stable] M-SEARCH 监听失败（仅 NOTIFY 模式）: {}", listening.error());
  }
  const std::optional<Subnet> subnet = bind_subnet(front->bind_ip);

  AnnounceRegistry& registry = announce_registry();
  std::uint64_t my_number = 0;
  {
    std::lock_guard lock(registry.mutex);
    my_number = registry.next_front++;
    registry.latest_alive[front->device_uuid] = my_number;
    for (int set = 0; set < 3; ++set) {
      send_set(*front, announcing->get(), kSsdpAlive);
    }
  }
  front_log()->info("[Cast][stable] SSDP 已上线（NOTIFY，M-SEARCH={}）",
                    listening ? "true" : "false");
  auto last_announcement = std::chrono::steady_clock::now();

  std::array<char, kDatagramBuffer> buffer{};
  SearchBudget budget;
  while (!front->stop_requested.load()) {
    if (!listening) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveTimeoutMs));
    } else {
      sockaddr_in source{};
      socklen_t source_length = sizeof source;
      ssize_t n = ::recvfrom(listening->get(), buffer.data(), buffer.size(), MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&source), &source_length);
      if (n > 0 && static_cast<std::size_t>(n) <= buffer.size()) {
        std::string text = base::utf8_lossy(std::string_view(buffer.data(), n));
        // Answers only to the bind subnet, so forged sources elsewhere get nothing amplified,
        // and within it no more than the source's budget.
        if (subnet && source.sin_family == AF_INET &&
            subnet->contains(ntohl(source.sin_addr.s_addr))) {
          answer_search(*front, announcing->get(), text, source, budget);
        }
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (now - last_announcement >= kRefreshInterval) {
      last_announcement = now;
      send_set(*front, announcing->get(), kSsdpAlive);
      if (auto learned = learn_sdk_segment(*front); !learned) {
        front_log()->warn("[Cast][stable] 段刷新失败: {}", learned.error());
      }
    }
  }

  bool newer_online = false;
  {
    std::lock_guard lock(registry.mutex);
    newer_online = registry.latest_alive[front->device_uuid] != my_number;
    if (!newer_online) {
      for (int set = 0; set < 2; ++set) {
        send_set(*front, announcing->get(), kSsdpByebye);
      }
    }
  }
  if (newer_online) {
    front_log()->info("[Cast][stable] SSDP 已退出（新实例已上线，byebye 跳过）");
  } else {
    front_log()->info("[Cast][stable] SSDP 已退出（byebye 已发）");
  }
}

}  // namespace velmora::cast::stable_dlna
