// A LAN scan of four /24 subnets: "pc" joined to "tv" by four veth pairs, one adb listener per
// subnet in "tv". Reports the wall time per scan and the peak of open descriptors during it.
#include <algorithm>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <netinet/in.h>
#include <sys/socket.h>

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

void BM_ScanFourSubnets(benchmark::State& state) {
  auto pc = Netns::create(velmora::testing::unique_netns_name("velmora-bpc-"));
  auto tv = Netns::create(velmora::testing::unique_netns_name("velmora-btv-"));
  if (!pc || !tv) {
    state.SkipWithError("network namespaces cannot be made here");
    return;
  }
  for (int i = 0; i < 4; ++i) {
    std::string net = "10.8" + std::to_string(i) + ".0.";
    auto joined = velmora::testing::add_veth_pair({&*pc, "lan" + std::to_string(i), net + "1/24"},
                                                  {&*tv, "peer" + std::to_string(i), net + "2/24"});
    if (!joined) {
      state.SkipWithError(joined.error().text.c_str());
      return;
    }
  }
  Fd listener;
  (void)tv->run_inside([&] { listener = listen_any(5555); });

  std::size_t peak = 0;
  std::size_t found = 0;
  (void)pc->run_inside([&] {
    for (auto _ : state) {
      asio::io_context io;
      auto scan = asio::co_spawn(io, velmora::devices::scan_local_network(), asio::use_future);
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
      auto answer = scan.get();
      found = answer ? answer->size() : 0;
    }
  });
  state.counters["peak_fds"] = static_cast<double>(peak);
  state.counters["found"] = static_cast<double>(found);
}

BENCHMARK(BM_ScanFourSubnets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
