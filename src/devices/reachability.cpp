// The ping runs as a child on the blocking pool; the port tests are connections of the calling
// task, each raced against its own timer.
#include "devices/reachability.h"

#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/await.h"
#include "base/process.h"
#include "base/utf8.h"
#include "devices/log.h"
#include "logging/logging.h"

namespace velmora::devices {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

bool run_ping(const std::string& ip, const PingSettings& settings) {
  base::ProcessSpec launch;
  launch.argv = ping_arguments(settings, ip);
  launch.stdout_mode = base::Stdio::null;
  launch.stderr_mode = base::Stdio::null;
  auto done = base::run(launch, settings.limit, std::chrono::milliseconds(200));
  if (!done) {
    device_log()->error("[Backend] Failed to execute ping for {}: {}", ip, done.error());
    return false;
  }
  return !done->timed_out && done->status.code == 0;
}

// Any connection of the resolved endpoints; false on every failure.
asio::awaitable<bool> connect_any(std::string ip, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(ip, ec);
  if (!ec) {
    tcp::endpoint target(address, port);
    auto [error] = co_await socket.async_connect(target, kNoThrow);
    co_return !error;
  }
  tcp::resolver resolver(executor);
  std::string service = std::to_string(port);
  auto [lookup_error, endpoints] = co_await resolver.async_resolve(ip, service, kNoThrow);
  if (lookup_error) {
    co_return false;
  }
  for (const auto& entry : endpoints) {
    socket.close(ec);
    tcp::endpoint target = entry.endpoint();
    auto [error] = co_await socket.async_connect(target, kNoThrow);
    if (!error) {
      co_return true;
    }
  }
  co_return false;
}

std::string port_list(const std::vector<std::uint16_t>& ports) {
  std::string out = "[";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    out += (i > 0 ? ", " : "") + std::to_string(ports[i]);
  }
  return out + "]";
}

}  // namespace

std::vector<std::string> ping_arguments(const PingSettings& settings, const std::string& ip) {
  // iputils takes the reply wait in seconds, fractions allowed.
  auto ms = settings.reply_wait.count();
  std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
  return {settings.program.string(),
          "-n",
          "-c",
          "1",
          "-W",
          std::to_string(ms / 1000) + "." + fraction,
          "--",
          ip};
}

asio::awaitable<bool> ping_host(std::string ip, asio::thread_pool& pool, PingSettings settings) {
  // Even after "--" some programs read such a text as an option; nothing that starts so is an
  // address.
  if (ip.empty() || ip.front() == '-') {
    co_return false;
  }
  try {
    // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
    std::function<bool()> work = [ip, settings] {
      return run_ping(ip, settings);
    };
    auto task = base::run_blocking<bool>(pool, std::move(work));
    bool alive = co_await std::move(task);
    co_return alive;
  } catch (...) {
    co_return false;
  }
}

asio::awaitable<bool>
probe_tcp_port(std::string ip, std::uint16_t port, std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  auto race = connect_any(std::move(ip), port) || timer.async_wait(kNoThrow);
  auto outcome = co_await std::move(race);
  co_return outcome.index() == 0 && std::get<0>(outcome);
}

asio::awaitable<std::expected<TvServiceProbeResult, std::string>>
probe_tv_service(std::string ip, asio::thread_pool& pool, PingSettings settings) {
  std::string address(base::trim_unicode_space(ip));
  if (address.empty()) {
    co_return std::unexpected(std::string("IP 为空"));
  }
  auto both = probe_tcp_port(address, kTvCastPort) && probe_tcp_port(address, kTvFilePort);
  auto [cast_open, file_open] = co_await std::move(both);
  TvServiceProbeResult result;
  result.ip = address;
  if (cast_open) {
    result.open_ports.push_back(kTvCastPort);
  }
  if (file_open) {
    result.open_ports.push_back(kTvFilePort);
  }
  result.service_ready = !result.open_ports.empty();
  result.host_alive = result.service_ready;
  if (!result.service_ready) {
    auto ping = ping_host(address, pool, settings);
    result.host_alive = co_await std::move(ping);
  }
  result.checked_ports = {kTvCastPort, kTvFilePort};
  device_log()->info(
      "[Backend] Probe tv service {} => service_ready={} host_alive={} open_ports={}", address,
      result.service_ready, result.host_alive, port_list(result.open_ports));
  co_return result;
}

asio::awaitable<bool>
check_host_reachable(std::string ip, asio::thread_pool& pool, PingSettings settings) {
  std::string address(base::trim_unicode_space(ip));
  if (address.empty()) {
    co_return false;
  }
  device_log()->info("[Backend] Checking host reachability for {}", address);
  auto ping = ping_host(address, pool, std::move(settings));
  bool reachable = co_await std::move(ping);
  device_log()->info("[Backend] Host {} reachable: {}", address, reachable);
  co_return reachable;
}

}  // namespace velmora::devices
