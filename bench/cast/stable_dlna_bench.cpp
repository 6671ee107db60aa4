// SOAP control POSTs through the stable DLNA front: wrk in the controller's namespace against
// the front on 10.78.0.23:49183, which forwards each to a fake library on the computer's
// loopback; beside it, wrk against the fake library alone from the computer's namespace.
// Reports requests per second, p99 latency, and the process's peak threads and RSS (the fake
// library shares the process, so the row without the front is its baseline). Run as root; each
// row is one bounded wrk run of 5 s.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "base/process.h"
#include "cast/stable_dlna/fake_library.h"
#include "cast/stable_dlna/front.h"
#include "support/netns.h"

namespace {

using namespace velmora::cast::stable_dlna;
namespace net = velmora::testing;
namespace peer = velmora::cast::stable_dlna::testing;
namespace base = velmora::base;
using namespace std::chrono_literals;

constexpr const char* kSegment = "0123456789abcdef0123456789abcdef";
constexpr const char* kStable = "3f2c9a1e5b7d4c8e9f0123456789abcd";

// One value of /proc/self/status ("Threads", "VmRSS" in kB).
long status_value(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) {
      return std::stol(line.substr(key.size() + 1));
    }
  }
  return 0;
}

// Peak threads and RSS while it lives, sampled every 20 ms.
class PeakSampler {
public:
  PeakSampler()
      : thread_([this] {
          while (!done_) {
            threads_ = std::max(threads_.load(), status_value("Threads"));
            rss_kb_ = std::max(rss_kb_.load(), status_value("VmRSS"));
            std::this_thread::sleep_for(20ms);
          }
        }) {}

  ~PeakSampler() { stop(); }

  void stop() {
    done_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  long threads() const { return threads_; }

  long rss_kb() const { return rss_kb_; }

private:
  std::atomic<bool> done_{false};
  std::atomic<long> threads_{0};
  std::atomic<long> rss_kb_{0};
  std::thread thread_;
};

// "1.23ms" and the like in milliseconds.
double wrk_duration_ms(const std::string& text) {
  double value = std::stod(text);
  if (text.find("us") != std::string::npos) {
    return value / 1000;
  }
  if (text.find("ms") != std::string::npos) {
    return value;
  }
  return value * 1000;  // "s"
}

struct WrkResult {
  double requests_per_second = 0;
  double p99_ms = 0;
  std::string output;
};

std::optional<WrkResult> run_wrk(const net::Netns& ns, const std::string& url) {
  char script_path[] = "/tmp/velmora-wrk-XXXXXX";
  int fd = ::mkstemp(script_path);
  if (fd < 0) {
    return std::nullopt;
  }
  ::close(fd);
  std::ofstream(script_path)
      << "wrk.method = \"POST\"\n"
         "wrk.body = '<s:Envelope><s:Body><u:GetTransportInfo/></s:Body></s:Envelope>'\n"
         "wrk.headers[\"SOAPACTION\"] = "
         "'\"urn:schemas-upnp-org:service:AVTransport:1#GetTransportInfo\"'\n"
         "wrk.headers[\"Content-Type\"] = 'text/xml; charset=\"utf-8\"'\n";
  base::ProcessSpec wrk;
  // One peer's share of the front's threads is 16; a closed connection's thread may not have
  // ended when wrk opens the next, so 8 stay within it.
  wrk.argv = {"wrk", "-t2", "-c8", "-d5s", "--latency", "-s", script_path, url};
  wrk.stdout_mode = base::Stdio::capture;
  auto ran = base::run(ns.inside(wrk), 30s);
  ::unlink(script_path);
  if (!ran) {
    return std::nullopt;
  }
  WrkResult result;
  result.output = ran->out;
  if (auto at = ran->out.find("Requests/sec:"); at != std::string::npos) {
    result.requests_per_second = std::stod(ran->out.substr(at + 13));
  }
  if (auto at = ran->out.find(" 99%"); at != std::string::npos) {
    result.p99_ms = wrk_duration_ms(ran->out.substr(at + 4));
  }
  return result;
}

void run_row(benchmark::State& state, bool through_front) {
  auto pc = net::Netns::create(net::unique_netns_name("velmora-pc-"));
  auto cp = net::Netns::create(net::unique_netns_name("velmora-cp-"));
  if (!pc || !cp) {
    state.SkipWithError("no network namespaces (run as root)");
    return;
  }
  for (const auto* ns : {&*pc, &*cp}) {
    (void)net::run_ip({"-n", ns->name(), "link", "set", "lo", "up"});
  }
  if (!net::add_veth_pair({&*pc, "lan0", "10.78.0.23/24"}, {&*cp, "cp0", "10.78.0.2/24"})) {
    state.SkipWithError("no veth pair");
    return;
  }

  std::unique_ptr<peer::FakeLibrary> library;
  StableDlnaFrontPtr front;
  (void)pc->run_inside([&] {
    using peer::FakeLibrary;
    using peer::LibraryReply;
    auto made = FakeLibrary::listen([](const peer::LibraryRequest& r) {
      if (r.target == "/") {
        return LibraryReply{peer::library_answer("200 OK", peer::root_description(kSegment))};
      }
      return LibraryReply{peer::library_answer(
          "200 OK", "<s:Envelope><s:Body><u:GetTransportInfoResponse/></s:Body></s:Envelope>")};
    });
    if (made) {
      library = std::move(*made);
      library->set_recording(false);
    }
    if (through_front) {
      auto started = start_stable_dlna(
          {"3f2c9a1e-5b7d-4c8e-9f01-23456789abcd", "Bench", "10.78.0.23", 49183, 49190});
      if (started) {
        front = *started;
      }
    }
  });
  if (!library || (through_front && !front)) {
    state.SkipWithError("the fake library or the front did not start");
    return;
  }

  const std::string url = through_front ? std::string("http://10.78.0.23:49183/dlna/renderers/") +
                                              kStable + "/AVTransport/control"
                                        : std::string("http://127.0.0.1:49190/dlna/renderers/") +
                                              kSegment + "/AVTransport/control";
  for (auto _ : state) {
    PeakSampler sampler;
    auto result = run_wrk(through_front ? *cp : *pc, url);
    sampler.stop();
    if (!result || result->requests_per_second == 0) {
      state.SkipWithError(("wrk gave no result: " + (result ? result->output : "")).c_str());
      break;
    }
    state.counters["req_per_s"] = result->requests_per_second;
    state.counters["p99_ms"] = result->p99_ms;
    state.counters["threads_peak"] = static_cast<double>(sampler.threads());
    state.counters["rss_peak_mib"] = static_cast<double>(sampler.rss_kb()) / 1024;
  }
  stop_stable_dlna(std::move(front));
  (void)join_stable_dlna_threads(2s);
}

void BM_FakeLibraryAlone(benchmark::State& state) {
  run_row(state, false);
}

void BM_SoapThroughTheFront(benchmark::State& state) {
  run_row(state, true);
}

BENCHMARK(BM_FakeLibraryAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SoapThroughTheFront)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
