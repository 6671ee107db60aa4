// The record's names come afresh from the host name each time; the four state fields are each
// locked on their own, never two at once.
#include "devices/service_advert.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/await.h"
#include "devices/log.h"
#include "devices/network_adapters.h"
#include "devices/network_path.h"
#include "diagnostics/debug_settings.h"
#include "logging/logging.h"
#include "records/app_paths.h"

namespace velmora::devices {

namespace {

bool is_dotted_ipv4(const std::string& text) {
  in_addr parsed{};
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

template <class T>
std::optional<T> copy_field(app::PoisonMutex<std::optional<T>>& field) {
  auto guard = field.lock();
  if (!guard) {
    return std::nullopt;
  }
  return **guard;
}

mdns::ResponderPtr copy_responder(app::VelmoraServiceState& service) {
  auto guard = service.mdns_responder.lock();
  return guard ? **guard : nullptr;
}

}  // namespace

MakerServiceDeps default_maker_service_deps(app::AppStates& states,
                                            boost::asio::thread_pool& blocking) {
  MakerServiceDeps deps;
  deps.blocking = &blocking;
  deps.service = &states.velmora_service;
  deps.media_server = &states.media_server;
  deps.transfer_server = &states.transfer_server;
  deps.receiver = &states.receiver;
  deps.network = &host_query::network();
  deps.list_adapters = [network = deps.network] {
    return list_network_adapters(*network);
  };
  deps.default_route_address = [] {
    return get_local_ip(NetworkPathSettings{});
  };
  deps.app_identifier = std::string(paths::kAppIdentifier);
  deps.version = std::string(paths::kAppVersion);
  return deps;
}

std::string maker_service_host_name(host_query::NetworkQuery& network) {
  return host_query::physical_dns_host_name(network);
}

std::string maker_service_host_id(std::string_view host_name) {
  std::string id;
  const auto* bytes = reinterpret_cast<const unsigned char*>(host_name.data());
  for (std::size_t i = 0; i < host_name.size();) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      ++i;
      if (c >= 'A' && c <= 'Z') {
        id += static_cast<char>(c - 'A' + 'a');
        continue;
      }
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        id += static_cast<char>(c);
        continue;
      }
    } else {
      // One "-" per character, however many bytes it takes.
      std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      i += length;
    }
    if (!id.empty() && id.back() != '-') {
      id += '-';
    }
  }
  while (!id.empty() && id.back() == '-') {
    id.pop_back();
  }
  return id.empty() ? "pc" : id;
}

std::string maker_service_addresses(const MakerServiceDeps& deps) {
  std::vector<std::string> kept;
  auto adapters = deps.list_adapters
                      ? deps.list_adapters()
                      : std::expected<std::vector<records::NetworkAdapterInfo>, std::string>();
  if (adapters) {
    for (const auto& adapter : *adapters) {
      if (adapter.status != "connected" || !is_dotted_ipv4(adapter.ip) ||
          adapter.ip.starts_with("127.")) {
        continue;
      }
      if (std::find(kept.begin(), kept.end(), adapter.ip) == kept.end()) {
        kept.push_back(adapter.ip);
      }
    }
  }
  if (kept.empty() && deps.default_route_address) {
    if (auto route = deps.default_route_address(); route && is_dotted_ipv4(*route)) {
      kept.push_back(*route);
    }
  }
  if (kept.empty()) {
    kept.emplace_back("127.0.0.1");
  }
  std::string text;
  for (const auto& address : kept) {
    text += (text.empty() ? "" : ",") + address;
  }
  return text;
}

std::expected<records::MdnsServiceInfo, std::string>
maker_service_info(const MakerServiceDeps& deps,
                   std::uint16_t port,
                   std::string_view addresses,
                   std::string_view instance_name,
                   std::string_view host_name) {
  const std::map<std::string, std::string> txt{
      {"pkg", deps.app_identifier},
      {"channel", diagnostics::read_env_trimmed("BUILD_CHANNEL").value_or("official")},
      {"app", "velmoracast"},
      {"device_type", "pc"},
      // Kept as the televisions expect it.
      {"platform", "windows"},
  };
  auto info = records::build_mdns_service_info(kMakerServiceType, instance_name, host_name,
                                               addresses, port, txt);
  if (!info) {
    return std::unexpected("构造 mDNS 服务信息失败: " + info.error());
  }
  return info;
}

MakerServiceNames maker_service_names(host_query::NetworkQuery& network) {
  MakerServiceNames names;
  names.host_id = maker_service_host_id(maker_service_host_name(network));
  names.instance_name = "VelmoraCast_Service_" + names.host_id;
  names.host_name = "velmoracast-" + names.host_id + ".local.";
  return names;
}

std::expected<std::string, std::string> maker_service_register(const MakerServiceDeps& deps,
                                                               std::uint16_t port) {
  const std::string addresses = maker_service_addresses(deps);
  const MakerServiceNames names = maker_service_names(*deps.network);
  auto info = maker_service_info(deps, port, addresses, names.instance_name, names.host_name);
  if (!info) {
    return std::unexpected(info.error());
  }
  auto responder = deps.create_responder();
  if (!responder) {
    return std::unexpected("mDNS 服务启动失败: " + responder.error());
  }
  if (auto registered = (*responder)->register_service(*info); !registered) {
    (void)(*responder)->shutdown();
    return std::unexpected("注册 mDNS 记录失败: " + registered.error());
  }
  if (auto guard = deps.service->mdns_responder.lock()) {
    **guard = *responder;
  }
  if (auto guard = deps.service->registered_fullname.lock()) {
    **guard = info->full_name;
  }
  return info->full_name;
}

void maker_service_unregister_mdns(const MakerServiceDeps& deps) {
  if (auto guard = deps.service->mdns_responder.lock()) {
    mdns::ResponderPtr responder = std::exchange(**guard, nullptr);
    if (responder) {
      if (auto down = responder->shutdown(); !down) {
        service_log()->warn("[VelmoraService] mDNS 注销失败: {}", down.error());
      }
    }
  }
  if (auto guard = deps.service->registered_fullname.lock()) {
    (*guard)->reset();
  }
}

std::expected<void, std::string> maker_service_refresh(const MakerServiceDeps& deps) {
  mdns::ResponderPtr responder = copy_responder(*deps.service);
  if (!responder) {
    return std::unexpected("mDNS 服务未启动");
  }
  const auto full_name = copy_field(deps.service->registered_fullname);
  if (!full_name) {
    return std::unexpected("mDNS 记录未注册");
  }
  const auto port = copy_field(deps.service->manifest_port);
  if (!port) {
    return std::unexpected("通用接口端口未就绪");
  }
  // The responder answers once the goodbye is out.
  if (auto gone = responder->unregister(*full_name); !gone) {
    return std::unexpected(gone.error());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string addresses = maker_service_addresses(deps);
  const MakerServiceNames names = maker_service_names(*deps.network);
  auto info = maker_service_info(deps, *port, addresses, names.instance_name, names.host_name);
  if (!info) {
    return std::unexpected(info.error());
  }
  if (auto registered = responder->register_service(*info); !registered) {
    return std::unexpected("mDNS 重新公告失败: " + registered.error());
  }
  service_log()->info("[VelmoraService] 挂断兜底刷新完成（goodbye + 重新公告）");
  return {};
}

boost::asio::awaitable<void> maker_service_force_reregister(MakerServiceDeps deps) {
  const auto port = copy_field(deps.service->manifest_port);
  if (!port) {
    co_return;
  }
  maker_service_unregister_mdns(deps);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(1200));
  co_await timer.async_wait(boost::asio::use_awaitable);
  auto full_name = co_await base::run_blocking<std::expected<std::string, std::string>>(
      *deps.blocking, [&deps, &port] { return maker_service_register(deps, *port); });
  if (full_name) {
    service_log()->info(
        "[VelmoraService] 强制重注册完成 fullname={}（probe 期间约 1~2 秒搜索空窗）", *full_name);
  }
}

void maker_service_unregister(const MakerServiceDeps& deps) {
  maker_service_unregister_mdns(deps);
  app::OpaqueHandle stop_signal;
  if (auto guard = deps.service->manifest_stop_signal.lock()) {
    stop_signal = std::exchange(**guard, nullptr);
  }
  // Dropping the last reference gives the signal.
  stop_signal.reset();
  if (auto guard = deps.service->manifest_port.lock()) {
    (*guard)->reset();
  }
  service_log()->info("[VelmoraService] 通用接口服务已注销");
}

}  // namespace velmora::devices
