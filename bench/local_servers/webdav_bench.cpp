// Our WebDAV server beside `rclone serve webdav` in the same run, both as child programs on
// loopback: a 1 GiB PUT and GET with curl (throughput, the server's peak resident memory) and
// PROPFIND Depth 1 over a folder of 10,000 files with wrk (requests per second).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/process.h"

namespace {

namespace fs = std::filesystem;
using velmora::base::Process;
using velmora::base::ProcessSpec;
using velmora::base::Stdio;

constexpr std::uint64_t kBigSize = 1ULL << 30;
constexpr int kListedFiles = 10000;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A /proc/PID/status field in kB.
double status_kib(pid_t pid, const std::string& field) {
  const std::string text = read_text("/proc/" + std::to_string(pid) + "/status");
  const std::regex pattern(field + R"(:\s+(\d+) kB)");
  std::smatch match;
  return std::regex_search(text, match, pattern) ? std::stod(match[1]) : 0;
}

// Starts the peak over again (the kernel's "5" to clear_refs).
void reset_peak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

struct Server {
  std::string name;
  std::string url;  // ends in "/"
  fs::path root;
  std::optional<Process> process;
};

std::optional<std::string> wait_for(const fs::path& file, const std::regex& pattern) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch match;
    const std::string text = read_text(file);
    if (std::regex_search(text, match, pattern)) {
      return match[1];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Starts `argv` and waits for `announce` (the file where the server says where it listens)
// to show `pattern`; `url` makes the address from its first group.
std::unique_ptr<Server> start_server(const std::string& name,
                                     const fs::path& root,
                                     std::vector<std::string> argv,
                                     const fs::path& announce,
                                     const std::regex& pattern,
                                     const std::function<std::string(std::string)>& url) {
  auto server = std::make_unique<Server>();
  server->name = name;
  server->root = root;
  fs::create_directories(root);
  ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = Stdio::null;
  auto process = Process::spawn(launch);
  if (!process) {
    std::fprintf(stderr, "%s\n", process.error().c_str());
    return nullptr;
  }
  server->process.emplace(std::move(*process));
  const auto found = wait_for(announce, pattern);
  if (!found) {
    return nullptr;
  }
  server->url = url(*found);
  return server;
}

std::unique_ptr<Server> start_ours(const fs::path& scratch, const std::string& program) {
  const fs::path root = scratch / "velmora-root";
  const fs::path port_file = scratch / "velmora.port";
  return start_server("velmora", root,
                      {program, "--root", root.string(), "--port-file", port_file.string()},
                      port_file, std::regex(R"((\d+)\n)"),
                      [](std::string port) { return "http://127.0.0.1:" + port + "/"; });
}

std::unique_ptr<Server> start_rclone(const fs::path& scratch) {
  const fs::path root = scratch / "rclone-root";
  const fs::path log = scratch / "rclone.log";
  return start_server("rclone", root,
                      {"rclone", "serve", "webdav", "--addr", "127.0.0.1:0", root.string(),
                       "--log-file", log.string(), "--config", (scratch / "rclone.conf").string()},
                      log, std::regex(R"(started on (http://127\.0\.0\.1:\d+/))"),
                      [](std::string url) { return url; });
}

bool run_quietly(std::vector<std::string> argv, std::string* out = nullptr) {
  ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = Stdio::capture;
  launch.stderr_mode = Stdio::capture;
  auto finished = velmora::base::run(launch, std::chrono::minutes(5));
  if (!finished || finished->status.shell_code() != 0) {
    std::fprintf(stderr, "%s failed: %s\n", launch.argv.front().c_str(),
                 finished ? finished->err.c_str() : finished.error().c_str());
    return false;
  }
  if (out) {
    *out = finished->out;
  }
  return true;
}

void put_big(benchmark::State& state, Server* server, fs::path source) {
  const pid_t pid = server->process->pid();
  reset_peak(pid);
  for (auto _ : state) {
    if (!run_quietly({"curl", "-sS", "-f", "-o", "/dev/null", "-T", source.string(),
                      server->url + "big.bin"})) {
      state.SkipWithError("curl PUT failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
  state.counters["server_peak_rss_MiB"] = status_kib(pid, "VmHWM") / 1024;
}

void get_big(benchmark::State& state, Server* server) {
  const pid_t pid = server->process->pid();
  reset_peak(pid);
  for (auto _ : state) {
    if (!run_quietly({"curl", "-sS", "-f", "-o", "/dev/null", server->url + "big.bin"})) {
      state.SkipWithError("curl GET failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSize));
  state.counters["server_peak_rss_MiB"] = status_kib(pid, "VmHWM") / 1024;
}

void propfind_listing(benchmark::State& state, Server* server, fs::path script) {
  const pid_t pid = server->process->pid();
  reset_peak(pid);
  double rate = 0;
  for (auto _ : state) {
    std::string out;
    if (!run_quietly({"wrk", "-t2", "-c8", "-d5s", "-s", script.string(), server->url + "many/"},
                     &out)) {
      state.SkipWithError("wrk failed");
      return;
    }
    std::smatch match;
    if (std::regex_search(out, match, std::regex(R"(Requests/sec:\s+([\d.]+))"))) {
      rate = std::stod(match[1]);
    }
  }
  state.counters["requests_per_s"] = rate;
  state.counters["server_peak_rss_MiB"] = status_kib(pid, "VmHWM") / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const fs::path program = VELMORA_WEBDAV_SERVE;
  char pattern[] = "/tmp/webdav-bench-XXXXXX";
  const fs::path scratch = ::mkdtemp(pattern);
  const fs::path source = scratch / "big.bin";
  {
    // Varied bytes, so no layer can shortcut zero pages.
    std::ofstream out(source, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint32_t seed = 12345;
    for (std::uint64_t written = 0; written < kBigSize; written += block.size()) {
      for (char& c : block) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const fs::path script = scratch / "propfind.lua";
  std::ofstream(script) << "wrk.method = \"PROPFIND\"\nwrk.headers[\"Depth\"] = \"1\"\n";

  std::vector<std::unique_ptr<Server>> servers;
  servers.push_back(start_ours(scratch, program.string()));
  servers.push_back(start_rclone(scratch));
  for (const auto& server : servers) {
    if (!server) {
      std::fprintf(stderr, "a server did not start\n");
      return 1;
    }
    fs::create_directories(server->root / "many");
    for (int i = 0; i < kListedFiles; ++i) {
      std::ofstream(server->root / "many" / ("file-" + std::to_string(i) + ".txt")) << i;
    }
  }
  for (const auto& server : servers) {
    Server* raw = server.get();
    benchmark::RegisterBenchmark(("PUT_1GiB/" + raw->name).c_str(), put_big, raw, source)
        ->Iterations(2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("GET_1GiB/" + raw->name).c_str(), get_big, raw)
        ->Iterations(2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("PROPFIND_depth1_10000/" + raw->name).c_str(), propfind_listing,
                                 raw, script)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& server : servers) {
    server->process->stop(std::chrono::seconds(2));
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
