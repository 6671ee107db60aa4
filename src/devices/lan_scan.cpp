// All probes of a scan share one strand: the result list, the next address and the count of
// running workers are touched only there. As many workers as descriptors allow take addresses
// one after another, so on an ordinary limit every probe runs at once.
#include "devices/lan_scan.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <tuple>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/resource.h>

#include "base/os_error.h"

namespace velmora::devices {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Standard output, not the log; one write per line so lines of parallel scans stay whole.
void print_line(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

struct Scan {
  std::vector<std::string> addresses;
  std::size_t next = 0;
  std::vector<ScannedDevice> found;
  std::optional<std::string> failure;
  std::chrono::milliseconds limit;
};

// Outcome of one connection attempt: open, or the socket could not be made.
struct Attempt {
  bool open = false;
  std::optional<std::string> failure;
};

asio::awaitable<Attempt> probe_adb_endpoint(const std::string& ip,
                                            std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  boost::system::error_code ec;
  socket.open(tcp::v4(), ec);
  if (ec) {
    co_return Attempt{false, base::os_error_text(ec.value())};
  }
  tcp::endpoint target(asio::ip::make_address_v4(ip), kAdbTcpPort);
  asio::steady_timer timer(executor, limit);
  // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
  auto race = socket.async_connect(target, kNoThrow) || timer.async_wait(kNoThrow);
  auto outcome = co_await std::move(race);
  co_return Attempt{outcome.index() == 0 && !std::get<0>(std::get<0>(outcome)), std::nullopt};
}

asio::awaitable<void> worker(Scan& scan) {
  while (!scan.failure && scan.next < scan.addresses.size()) {
    const std::string& ip = scan.addresses[scan.next++];
    auto probe = probe_adb_endpoint(ip, scan.limit);
    auto attempt = co_await std::move(probe);
    if (attempt.failure) {
      scan.failure = std::move(attempt.failure);
    } else if (attempt.open && std::none_of(scan.found.begin(), scan.found.end(),
                                            [&](const auto& d) { return d.ip == ip; })) {
      scan.found.push_back(ScannedDevice{ip, kAdbTcpPort, std::nullopt, std::nullopt});
    }
  }
}

// Runs on the scan's strand.
asio::awaitable<std::expected<std::vector<ScannedDevice>, std::string>>
run_scan(ScanTargets targets, ScanSettings settings) {
  auto executor = co_await asio::this_coro::executor;
  Scan scan{targets.addresses(), 0, {}, std::nullopt, settings.probe_limit};
  for (const auto& subnet : targets.subnets) {
    print_line("[Scanner] Scanning subnet: " + subnet + ".0/24");
  }
  std::size_t workers = probes_in_flight_cap(scan.addresses.size(), settings.descriptor_reserve);
  std::size_t running = workers;
  asio::steady_timer all_done(executor, asio::steady_timer::time_point::max());
  for (std::size_t i = 0; i < workers && i < scan.addresses.size(); ++i) {
    asio::co_spawn(executor, worker(scan), [&running, &all_done](std::exception_ptr) {
      if (--running == 0) {
        all_done.cancel();
      }
    });
  }
  if (!scan.addresses.empty()) {
    co_await all_done.async_wait(kNoThrow);
  }
  if (scan.failure) {
    co_return std::unexpected(std::move(*scan.failure));
  }
  print_line("[Scanner] Found " + std::to_string(scan.found.size()) + " devices");
  co_return std::move(scan.found);
}

}  // namespace

std::vector<std::string> ScanTargets::addresses() const {
  std::vector<std::string> out;
  for (const auto& subnet : subnets) {
    for (int host = 1; host <= 254; ++host) {
      std::string ip = subnet + "." + std::to_string(host);
      if (std::find(own.begin(), own.end(), ip) == own.end()) {
        out.push_back(std::move(ip));
      }
    }
  }
  return out;
}

std::size_t count_open_descriptors() {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

ScanTargets scan_targets(const InterfaceTable& table) {
  ScanTargets targets;
  auto add_once = [](std::vector<std::string>& list, std::string text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) {
      list.push_back(std::move(text));
    }
  };
  for (const auto& adapter : table.adapters) {
    for (const auto& address : adapter.addresses) {
      if (!address.is_ipv4 || (address.ipv4 >> 24) == 127) {
        continue;
      }
      std::uint32_t ip = address.ipv4;
      add_once(targets.own, address.text);
      add_once(targets.subnets, std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) +
                                    "." + std::to_string((ip >> 8) & 255));
    }
  }
  return targets;
}

std::size_t probes_in_flight_cap(std::size_t wanted, std::size_t reserve) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  std::size_t soft = limit.rlim_cur == RLIM_INFINITY ? wanted + reserve + count_open_descriptors()
                                                     : static_cast<std::size_t>(limit.rlim_cur);
  std::size_t used = count_open_descriptors() + reserve;
  std::size_t left = soft > used ? soft - used : 0;
  return std::clamp<std::size_t>(left, 1, std::max<std::size_t>(wanted, 1));
}

asio::awaitable<std::expected<std::vector<ScannedDevice>, std::string>>
scan_local_network(const InterfaceTable& table, ScanSettings settings) {
  ScanTargets targets = scan_targets(table);
  if (targets.subnets.empty()) {
    co_return std::unexpected(std::string("No active IPv4 network interfaces found"));
  }
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  auto body = run_scan(std::move(targets), settings);
  auto task = asio::co_spawn(strand, std::move(body), asio::use_awaitable);
  auto result = co_await std::move(task);
  co_return result;
}

asio::awaitable<std::expected<std::vector<ScannedDevice>, std::string>>
scan_local_network(ScanSettings settings) {
  auto table = read_interface_table();
  if (!table) {
    co_return std::unexpected(std::move(table.error()));
  }
  auto task = scan_local_network(*table, settings);
  auto result = co_await std::move(task);
  co_return result;
}

}  // namespace velmora::devices
