// MediaServer from its start to its RTSP listener, cold and warm: cold with a registry file that
// does not exist yet (a fresh installation: the child scans every plug-in before it listens),
// warm with the registry a first start left (what the application hands its child once its own
// initialisation built the registry). The start waits 10 connects 200 ms apart, about 2.1 s.
//
// Counters: listen_ms (start to the first accepted connect, mean of the rounds), max_listen_ms.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/process.h"

namespace velmora::rtsp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A port free on this machine now (the kernel's choice for port 0).
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool can_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class Stage {
public:
  Stage() {
    char pattern[] = "/tmp/velmora-ms-start-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    fs::create_directories(dir_ / "log");
    rtsp_port_ = free_port();
    std::ofstream(dir_ / "config.ini")
        << "[api]\nport=" << free_port() << "\nsecret=bench-secret\n[rtsp]\nport=" << rtsp_port_
        << "\n";
  }

  ~Stage() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // A registry file name that no start has used yet.
  fs::path fresh_registry() {
    return dir_ / ("registry-" + std::to_string(++registries_) + ".bin");
  }

  // Start to the first accepted connect, in milliseconds; nothing when it never listened.
  std::optional<double> start_once(const fs::path& registry) {
    base::ProcessSpec launch;
    launch.argv = {std::string(VELMORA_MEDIA_SERVER_DIR) + "/MediaServer",
                   "-c",
                   (dir_ / "config.ini").string(),
                   "--log-dir",
                   (dir_ / "log").string(),
                   "-l",
                   "0",
                   "-m",
                   "3"};
    launch.env = {{"GST_REGISTRY_1_0", registry.string()}};
    launch.stdout_mode = base::Stdio::null;
    launch.stderr_mode = base::Stdio::null;
    const auto began = Clock::now();
    auto child = base::Process::spawn(launch);
    if (!child) {
      return std::nullopt;
    }
    std::optional<double> listened;
    while (Clock::now() - began < 120s) {
      if (can_connect(rtsp_port_)) {
        listened = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    child->stop(5s);
    return listened;
  }

private:
  fs::path dir_;
  std::uint16_t rtsp_port_ = 0;
  int registries_ = 0;
};

void report(benchmark::State& state, const std::vector<double>& rounds) {
  if (rounds.empty()) {
    return;
  }
  double total = 0;
  for (double ms : rounds) {
    total += ms;
  }
  state.counters["listen_ms"] = total / static_cast<double>(rounds.size());
  state.counters["max_listen_ms"] = *std::max_element(rounds.begin(), rounds.end());
}

void BM_MediaServerColdStart(benchmark::State& state) {
  Stage stage;
  std::vector<double> rounds;
  for (auto _ : state) {
    auto ms = stage.start_once(stage.fresh_registry());
    if (!ms) {
      state.SkipWithError("MediaServer never listened");
      break;
    }
    rounds.push_back(*ms);
  }
  report(state, rounds);
}

void BM_MediaServerWarmStart(benchmark::State& state) {
  Stage stage;
  const fs::path registry = stage.fresh_registry();
  if (!stage.start_once(registry)) {  // builds the registry; not counted
    state.SkipWithError("MediaServer never listened");
    return;
  }
  std::vector<double> rounds;
  for (auto _ : state) {
    auto ms = stage.start_once(registry);
    if (!ms) {
      state.SkipWithError("MediaServer never listened");
      break;
    }
    rounds.push_back(*ms);
  }
  report(state, rounds);
}

BENCHMARK(BM_MediaServerColdStart)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MediaServerWarmStart)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora::rtsp

BENCHMARK_MAIN();
