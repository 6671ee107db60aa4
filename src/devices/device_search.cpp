// The phases run one after another on one socket, so replies to every request come back to the
// port that sent them; a search shares nothing with another running at the same time.
#include "devices/device_search.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/os_error.h"
#include "base/utf8.h"
#include "devices/interface_table.h"
#include "devices/log.h"
#include "devices/network_path.h"
#include "logging/logging.h"
#include "platform/mdns/mdns.h"
#include "records/records/device_network.h"

namespace velmora::devices {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using SearchAnswer = std::expected<std::vector<DiscoveredDevice>, std::string>;

constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kRequest = R"({"type":1})";
constexpr auto kKnownTcpTimeout = 500ms;
constexpr std::uint16_t kKnownTcpPort = 5990;
constexpr auto kBroadcastPause = 10ms;
constexpr auto kListenWindow = 2s;
constexpr auto kMdnsWindow = 500ms;
constexpr std::size_t kReceiveBuffer = 1024;

std::string shown(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : "none";
}

std::string shown(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    out += (out.size() > 1 ? ", " : "") + item;
  }
  return out + "]";
}

// Insertion order, each text once.
void add_once(std::vector<std::string>& set, std::string text) {
  if (std::find(set.begin(), set.end(), text) == set.end()) {
    set.push_back(std::move(text));
  }
}

bool contains(const std::vector<std::string>& set, std::string_view text) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

bool is_searchable(std::uint32_t ip) {
  return (ip >> 24) != 127 && (ip >> 16) != 0xA9FE;
}

std::string subnet_of(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
         std::to_string((ip >> 8) & 0xFF);
}

struct LocalAddresses {
  std::vector<std::string> ips;
  std::vector<std::string> subnets;
};

LocalAddresses find_local_addresses(const std::string& route_probe) {
  LocalAddresses local;
  if (auto table = read_interface_table()) {
    for (const auto& adapter : table->adapters) {
      for (const auto& address : adapter.addresses) {
        if (address.is_ipv4 && is_searchable(address.ipv4)) {
          add_once(local.ips, address.text);
          add_once(local.subnets, subnet_of(address.ipv4));
        }
      }
    }
  }
  if (local.ips.empty()) {
    auto route = get_local_ip(NetworkPathSettings{route_probe});
    std::string text = route ? *route : "127.0.0.1";
    if (auto ip = read_address(text); ip && is_searchable(*ip)) {
      add_once(local.subnets, subnet_of(*ip));
    }
    add_once(local.ips, std::move(text));
  }
  return local;
}

std::string error_text(const boost::system::error_code& ec) {
  return base::os_error_text(ec.value());
}

// The source-port table; a reply's own device type wins afterwards.
std::pair<std::string, std::uint16_t> type_and_port(std::uint16_t source_port,
                                                    const records::SearchResultData& data,
                                                    const std::optional<std::string>& type,
                                                    bool wide_mode) {
  switch (source_port) {
  case 52358:
  case 52359:
    return {"tv", wide_mode ? std::uint16_t{5990} : source_port};
  case 5990:
    return {"tv", 5990};
  case 8296:
    return {"pc", 8296};
  case 8297:
    return {type.value_or("pc"), data.webdav_port.value_or(8297)};
  default:
    return {"other", source_port};
  }
}

bool runs_cast_app(const std::vector<std::string>& running) {
  return std::any_of(running.begin(), running.end(), [](const std::string& name) {
    return name.find("ovcast") != std::string::npos || name.find("pontiro") != std::string::npos;
  });
}

class Search {
public:
  Search(udp::socket& socket, std::string mode, LocalAddresses local)
      : socket_(socket), mode_(std::move(mode)), local_(std::move(local)),
        ports_(discovery_ports(mode_)) {}

  asio::awaitable<void> probe_known(const std::string& ip) {
    if (mode_ == "all" || mode_ == "file_transfer") {
      auto tcp_probe = probe_known_tcp(ip);
      co_await std::move(tcp_probe);
    }
    boost::system::error_code parse_error;
    auto address = asio::ip::make_address(ip, parse_error);
    for (auto port : ports_) {
      device_log()->info("[Backend] Probing known device UDP: {}:{}", ip, port);
      if (parse_error) {
        device_log()->error("[Backend] UDP probe failed: invalid socket address syntax");
        continue;
      }
      auto sending = send(udp::endpoint(address, port));
      auto [ec, sent] = co_await std::move(sending);
      if (ec) {
        device_log()->error("[Backend] UDP probe failed: {}", error_text(ec));
      }
    }
  }

  asio::awaitable<void> broadcast() {
    for (auto port : ports_) {
      auto limited = send_then_pause(udp::endpoint(asio::ip::address_v4::broadcast(), port));
      co_await std::move(limited);
      for (const auto& subnet : local_.subnets) {
        auto directed =
            send_then_pause(udp::endpoint(asio::ip::make_address_v4(subnet + ".255"), port));
        co_await std::move(directed);
      }
    }
  }

  asio::awaitable<void> sweep() {
    for (const auto& subnet : local_.subnets) {
      for (int host = 1; host <= 254; ++host) {
        std::string text = subnet + "." + std::to_string(host);
        if (contains(local_.ips, text)) {
          continue;
        }
        auto address = asio::ip::make_address_v4(text);
        for (auto port : ports_) {
          auto sending = send(udp::endpoint(address, port));
          co_await std::move(sending);
        }
      }
    }
  }

  asio::awaitable<void> listen() {
    std::array<char, kReceiveBuffer> buffer;
    const auto end = std::chrono::steady_clock::now() + kListenWindow;
    asio::steady_timer timer(socket_.get_executor());
    while (std::chrono::steady_clock::now() < end) {
      timer.expires_at(end);
      udp::endpoint sender;
      auto receive = socket_.async_receive_from(asio::buffer(buffer), sender, kNothrow);
      auto wait = timer.async_wait(kNothrow);
      auto race = std::move(receive) || std::move(wait);
      auto outcome = co_await std::move(race);
      if (outcome.index() != 0) {
        break;
      }
      auto [ec, length] = std::get<0>(outcome);
      if (ec) {
        break;
      }
      take_reply(std::string_view(buffer.data(), length), sender);
    }
  }

  void take_mdns(const std::vector<MdnsService>& services) {
    for (const auto& service : services) {
      take_service(service);
    }
  }

  std::vector<DiscoveredDevice> take_devices() { return std::move(devices_); }

  const std::string& mode() const { return mode_; }

private:
  asio::awaitable<void> probe_known_tcp(const std::string& ip) {
    device_log()->info("[Backend] Probing known device TCP: {}:{}", ip, kKnownTcpPort);
    boost::system::error_code parse_error;
    auto address = asio::ip::make_address(ip, parse_error);
    bool reached = false;
    if (!parse_error) {
      asio::ip::tcp::socket tcp(socket_.get_executor());
      asio::steady_timer timer(socket_.get_executor(), kKnownTcpTimeout);
      auto connect = tcp.async_connect(asio::ip::tcp::endpoint(address, kKnownTcpPort), kNothrow);
      auto wait = timer.async_wait(kNothrow);
      auto race = std::move(connect) || std::move(wait);
      auto outcome = co_await std::move(race);
      reached = outcome.index() == 0 && !std::get<0>(std::get<0>(outcome));
    }
    if (!reached) {
      device_log()->warn("[Backend] Known device {} TCP {} failed", ip, kKnownTcpPort);
      co_return;
    }
    device_log()->info("[Backend] Known device {} is accessible on {}", ip, kKnownTcpPort);
    devices_.push_back(DiscoveredDevice{.id = "known-" + ip,
                                        .name = "Known Device",
                                        .ip = ip,
                                        .port = kKnownTcpPort,
                                        .model = "Known",
                                        .device_type = "tv",
                                        .service_role = std::nullopt,
                                        .platform = std::nullopt,
                                        .running_apps = {}});
  }

  asio::awaitable<std::tuple<boost::system::error_code, std::size_t>>
  send(const udp::endpoint& to) {
    auto sending = socket_.async_send_to(asio::buffer(kRequest), to, kNothrow);
    co_return co_await std::move(sending);
  }

  // Broadcast failures are not logged.
  asio::awaitable<void> send_then_pause(udp::endpoint to) {
    auto sending = send(to);
    co_await std::move(sending);
    asio::steady_timer timer(socket_.get_executor(), kBroadcastPause);
    auto waiting = timer.async_wait(kNothrow);
    co_await std::move(waiting);
  }

  void take_reply(std::string_view payload, const udp::endpoint& sender) {
    std::string text = base::utf8_lossy(payload);
    const std::string ip = sender.address().to_string();
    device_log()->info("[Backend] Received UDP from {}:{}: {}", ip, sender.port(),
                       escape_control_characters(text));
    auto reply = records::read_search_result(text);
    if (!reply || reply->type != 1 || !reply->data || !reply->data->name) {
      return;
    }
    const auto& data = *reply->data;
    auto normalized = [](const std::optional<std::string>& value, auto normalize) {
      return value ? normalize(*value) : std::nullopt;
    };
    auto reply_type = normalized(data.device_type, normalize_device_type);
    auto role = normalized(data.service_role, normalize_service_role);
    auto platform = normalized(data.platform, normalize_platform);
    auto [type, port] =
        type_and_port(sender.port(), data, reply_type, mode_ == "all" || mode_ == "file_transfer");
    if (reply_type) {
      type = *reply_type;
    }
    if (contains(local_.ips, ip)) {
      device_log()->info("[Backend] Ignoring local device: {}", ip);
      return;
    }
    device_log()->info("[Backend] Found device: {} (Type: {}, Port: {}, cast_app_running={}, "
                       "running={})",
                       ip, type, port, runs_cast_app(data.running), shown(data.running));
    device_log()->info("[Backend] Adding/updating device: {} ({})", *data.name, ip);
    merge_discovered_device(devices_,
                            DiscoveredDevice{.id = data.id,
                                             .name = *data.name,
                                             .ip = ip,
                                             .port = port,
                                             .model = "Unknown",
                                             .device_type = type,
                                             .service_role = role,
                                             .platform = platform,
                                             .running_apps = data.running},
                            mode_);
  }

  void take_service(const MdnsService& service) {
    device_log()->info("[Backend] mDNS Resolved: {}", service.full_name);
    if (service.addresses.empty()) {
      return;
    }
    const std::string& ip = service.addresses.front();
    auto txt = [&](const char* key) -> std::optional<std::string> {
      auto found = service.txt.find(key);
      return found == service.txt.end() ? std::nullopt : std::optional(found->second);
    };
    auto txt_type = txt("device_type");
    auto txt_role = txt("service_role");
    auto txt_platform = txt("platform");
    device_log()->info("[Backend] mDNS Found: {}:{}", ip, service.port);
    std::string type = device_type_for_port(service.port, txt_type);
    auto role = txt_role ? normalize_service_role(*txt_role) : std::nullopt;
    auto platform = txt_platform ? normalize_platform(*txt_platform) : std::nullopt;
    std::string name = service.host_name;
    while (name.ends_with('.')) {
      name.pop_back();
    }
    if (contains(local_.ips, ip)) {
      device_log()->info("[Backend] Ignoring local mDNS device: {}", ip);
      return;
    }
    device_log()->info("[Backend] Found mDNS device: {} (Type: {}, Port: {}, TXT device_type: {}, "
                       "TXT service_role: {}, TXT platform: {})",
                       ip, type, service.port, shown(txt_type), shown(txt_role),
                       shown(txt_platform));
    if (role != "file_transfer" && type != "tv" && type != "pc") {
      device_log()->info("[Backend] mDNS device ignored (duplicate or invalid port): {}:{}", ip,
                         service.port);
      return;
    }
    device_log()->info("[Backend] Adding/updating mDNS device: {} ({})", name, ip);
    merge_discovered_device(devices_,
                            DiscoveredDevice{.id = "mdns-" + ip,
                                             .name = name,
                                             .ip = ip,
                                             .port = service.port,
                                             .model = "MediaServer",
                                             .device_type = type,
                                             .service_role = role,
                                             .platform = platform,
                                             .running_apps = {}},
                            mode_);
  }

  udp::socket& socket_;
  std::string mode_;
  LocalAddresses local_;
  std::vector<std::uint16_t> ports_;
  std::vector<DiscoveredDevice> devices_;
};

asio::awaitable<SearchAnswer> run_search(Search& search,
                                         const std::optional<std::string>& known_ip,
                                         bool has_subnets,
                                         const MdnsBrowse& browse) {
  if (known_ip) {
    auto probing = search.probe_known(*known_ip);
    co_await std::move(probing);
  }
  auto broadcasting = search.broadcast();
  co_await std::move(broadcasting);
  if (has_subnets) {
    auto sweeping = search.sweep();
    co_await std::move(sweeping);
  }
  auto listening = search.listen();
  co_await std::move(listening);
  if ((search.mode() == "all" || search.mode() == "file_transfer") && browse) {
    // Blocks this worker for the window, as the browser's events are awaited synchronously.
    if (auto services = browse("_webdav._tcp.local.", kMdnsWindow)) {
      search.take_mdns(*services);
    }
  }
  auto devices = search.take_devices();
  device_log()->info("[Backend] Search finished, found {} devices", devices.size());
  co_return devices;
}

}  // namespace

MdnsBrowse mdns_daemon_browse() {
  return [](std::string_view service_type,
            std::chrono::milliseconds window) -> std::optional<std::vector<MdnsService>> {
    auto resolved = mdns::browse(service_type, window);
    if (!resolved) {
      device_log()->debug("[Backend] mDNS browse unavailable: {}", resolved.error());
      return std::nullopt;
    }
    std::vector<MdnsService> services;
    for (auto& found : *resolved) {
      MdnsService service{.full_name = std::move(found.full_name),
                          .host_name = std::move(found.host_name),
                          .addresses = {},
                          .port = found.port,
                          .txt = std::move(found.txt)};
      if (!found.address.empty()) {
        service.addresses.push_back(std::move(found.address));
      }
      services.push_back(std::move(service));
    }
    return services;
  };
}

std::vector<std::uint16_t> discovery_ports(std::string_view mode) {
  if (mode == "casting") {
    return {52358, 52359};
  }
  if (mode == "all") {
    return {52358, 52359, 5990, 8296, 8297, 52358, 52359};
  }
  if (mode == "file_transfer") {
    return {5990, 8296, 8297, 52358, 52359};
  }
  return {};
}

std::string escape_control_characters(std::string_view payload) {
  std::string out;
  out.reserve(payload.size());
  for (std::size_t at = 0; at < payload.size();) {
    auto c = base::decode_utf8_at(payload, at);
    const std::size_t length = c ? c->length : 1;
    const char32_t code = c ? c->code_point : static_cast<unsigned char>(payload[at]);
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 ||
                         code == 0x2029 || code == '\\';
    if (!control) {
      out.append(payload.substr(at, length));
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\\') {
      out += "\\\\";
    } else {
      char escape[12];
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(code));
      out += escape;
    }
    at += length;
  }
  return out;
}

asio::awaitable<SearchAnswer> search_devices(std::optional<std::string> mode,
                                             std::optional<std::string> known_ip,
                                             DeviceSearchSettings settings) {
  device_log()->info("[Backend] Starting device search (Mode: {}, KnownIP: {})...", shown(mode),
                     shown(known_ip));
  LocalAddresses local = find_local_addresses(settings.route_probe);
  device_log()->info("[Backend] Local IPs identified for search: {}", shown(local.ips));
  device_log()->info("[Backend] Local subnets identified for search: {}", shown(local.subnets));

  auto executor = co_await asio::this_coro::executor;
  udp::socket socket(executor);
  boost::system::error_code ec;
  if (socket.open(udp::v4(), ec); !ec) {
    socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  }
  if (ec) {
    device_log()->error("[Backend] Failed to bind UDP socket: {}", error_text(ec));
    co_return std::unexpected(error_text(ec));
  }
  if (socket.set_option(asio::socket_base::broadcast(true), ec); ec) {
    device_log()->error("[Backend] Failed to set broadcast: {}", error_text(ec));
    co_return std::unexpected(error_text(ec));
  }
  const bool has_subnets = !local.subnets.empty();
  Search search(socket, mode.value_or("all"), std::move(local));
  auto running = run_search(search, known_ip, has_subnets, settings.browse);
  co_return co_await std::move(running);
}

}  // namespace velmora::devices
