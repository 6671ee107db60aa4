// The LAN scan of four /24 subnets and device search ("all") over one and four: "pc" joined to
// "tv" by a veth pair per subnet, one adb listener in "tv". Reports the wall time per run and the
// peak of open descriptors during it.
#include <algorithm>
#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <netinet/in.h>
#include <sys/socket.h>

#include "devices/device_search.h"
#include "devices/lan_scan.h"
#include "support/netns.h"

namespace {

namespace asio = boost::asio;
using velmora::testing::Fd;
using velmora::testing::Netns;

Fd listen_any(std::uint16_t port) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.get(), 64) != 0) {
    return Fd();
  }
  return s;
}

struct Subnets {
  std::optional<Netns> pc;
  std::optional<Netns> tv;
  Fd listener;
};

// `count` subnets 10.8N.0.0/24 between two new namespaces, or why they cannot be made.
std::expected<Subnets, std::string> make_subnets(int count) {
  auto pc = Netns::create(velmora::testing::unique_netns_name("velmora-bpc-"));
  auto tv = Netns::create(velmora::testing::unique_netns_name("velmora-btv-"));
  if (!pc || !tv) {
    return std::unexpected("network namespaces cannot be made here");
  }
  for (int i = 0; i < count; ++i) {
    std::string net = "10.8" + std::to_string(i) + ".0.";
    auto joined = velmora::testing::add_veth_pair({&*pc, "lan" + std::to_string(i), net + "1/24"},
                                                  {&*tv, "peer" + std::to_string(i), net + "2/24"});
    if (!joined) {
      return std::unexpected(joined.error().text);
    }
  }
  Subnets made{std::move(*pc), std::move(*tv), Fd()};
  (void)made.tv->run_inside([&] { made.listener = listen_any(5555); });
  return made;
}

// Runs `task` once per iteration inside "pc" on a fresh io_context, sampling open descriptors;
// `found` gets the size of its last answer.
template <typename MakeTask>
void measure(benchmark::State& state, Subnets& net, MakeTask make_task) {
  std::size_t peak = 0;
  std::size_t found = 0;
  (void)net.pc->run_inside([&] {
    for (auto _ : state) {
      asio::io_context io;
      auto run = asio::co_spawn(io, make_task(), asio::use_future);
      std::atomic<bool> done = false;
      std::thread sampler([&] {
        while (!done) {
          peak = std::max(peak, velmora::devices::count_open_descriptors());
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
      io.run();
      done = true;
      sampler.join();
      auto answer = run.get();
      found = answer ? answer->size() : 0;
    }
  });
  state.counters["peak_fds"] = static_cast<double>(peak);
  state.counters["found"] = static_cast<double>(found);
}

void BM_ScanFourSubnets(benchmark::State& state) {
  auto net = make_subnets(4);
  if (!net) {
    state.SkipWithError(net.error().c_str());
    return;
  }
  measure(state, *net, [] { return velmora::devices::scan_local_network(); });
}

void BM_SearchAll(benchmark::State& state) {
  auto net = make_subnets(static_cast<int>(state.range(0)));
  if (!net) {
    state.SkipWithError(net.error().c_str());
    return;
  }
  measure(state, *net, [] { return velmora::devices::search_devices("all", std::nullopt, {}); });
}

BENCHMARK(BM_ScanFourSubnets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SearchAll)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
