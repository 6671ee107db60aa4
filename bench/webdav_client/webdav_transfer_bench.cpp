// 1 GiB up to and down from `rclone serve webdav` on loopback: upload_webdav_local_file and
// download_webdav_remote_file through the harness, beside `curl -T` and `curl -o` on the same
// file and server in the same run. Each reports its wall time; the commands also their event
// count and the harness's peak resident memory during the transfer (VmHWM, reset before each
// run through clear_refs).
//
// Usage: velmora_webdav_client_bench [benchmark flags, e.g. --benchmark_repetitions=3];
// VELMORA_BENCH_DIR picks the folder.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/process.h"
#include "harness/harness_process.h"
#include "records/json/value.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kSize = 1ull << 30;

std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The harness child of this process: the only one named after it.
std::optional<pid_t> harness_pid() {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string pid, comm, state;
    pid_t ppid = 0;
    if (stat >> pid >> comm >> state >> ppid && ppid == ::getpid() &&
        comm.starts_with("(velmoracast_ip")) {
      return static_cast<pid_t>(std::stol(pid));
    }
  }
  return std::nullopt;
}

double peak_rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
  }
  return 0;
}

void reset_peak_rss(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

struct Rig {
  fs::path dir;
  bool remove_dir = false;
  fs::path file;
  std::optional<velmora::base::Process> rclone;
  std::string base;
  pid_t harness = -1;
  int next_id = 0;

  Rig() {
    if (const char* chosen = std::getenv("VELMORA_BENCH_DIR")) {
      dir = chosen;
    } else {
      std::string pattern = (fs::temp_directory_path() / "velmora_webdav_bench_XXXXXX").string();
      dir = ::mkdtemp(pattern.data());
      remove_dir = true;
    }
    fs::create_directories(dir / "served");
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "down");
    file = dir / "one_gib.bin";
    if (!fs::exists(file) || fs::file_size(file) != kSize) {
      // Random bytes, so that nothing on the way gets it cheaper than a real file.
      std::mt19937_64 gen(7);
      std::vector<std::uint64_t> block(1 << 17);
      std::ofstream out(file, std::ios::binary);
      for (std::uint64_t written = 0; written < kSize; written += block.size() * 8) {
        for (auto& word : block) {
          word = gen();
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
      }
    }
    const std::uint16_t port = free_loopback_port();
    auto spawned = velmora::base::Process::spawn(
        {.argv = {"rclone", "serve", "webdav", (dir / "served").string(), "--addr",
                  "127.0.0.1:" + std::to_string(port), "--user", "tv", "--pass", "secret",
                  "--config", "/dev/null"},
         .env = {},
         .stdin_mode = velmora::base::Stdio::null,
         .stdout_mode = velmora::base::Stdio::null,
         .stderr_mode = velmora::base::Stdio::null,
         .own_group = true,
         .parent_death_signal = SIGTERM});
    if (!spawned) {
      std::fprintf(stderr, "rclone: %s\n", spawned.error().c_str());
      std::exit(1);
    }
    rclone.emplace(std::move(*spawned));
    for (int i = 0; i < 200 && !accepts(port); ++i) {
      std::this_thread::sleep_for(50ms);  // waiting for rclone to listen
    }
    base = "http://127.0.0.1:" + std::to_string(port) + "/";
    harness_ = std::make_unique<velmora::harness::testing::HarnessProcess>(
        std::vector<std::string>{"--stdio", "--data-dir", (dir / "data").string()},
        (dir / "data" / "stderr.txt").string());
    harness = harness_pid().value_or(-1);
  }

  ~Rig() {
    harness_.reset();
    if (rclone) {
      rclone->stop(2s);
    }
    if (remove_dir) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

  // Calls `cmd` and waits for its answer and its transfer's last event (which the answer may
  // overtake); the events named `event` seen meanwhile.
  std::size_t call(const std::string& cmd, velmora::json::Value args, const std::string& event) {
    const int id = ++next_id;
    harness_->write_line(velmora::json::write_compact(
        velmora::json::Value{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}));
    std::size_t events = 0;
    bool answered = false;
    bool ended = false;
    while (!(answered && ended)) {
      auto line = harness_->read_line(600s);
      if (!line) {
        std::fprintf(stderr, "%s: no answer\n", cmd.c_str());
        std::exit(1);
      }
      auto value = velmora::json::parse(*line);
      if (!value || !value->is_object()) {
        continue;
      }
      if (value->contains("event") && (*value)["event"] == event) {
        ++events;
        const auto& status = (*value)["payload"]["status"];
        ended = ended || status == "success" || status == "error";
      } else if (value->contains("id") && (*value)["id"] == id) {
        if ((*value)["ok"] != true) {
          std::fprintf(stderr, "%s failed: %s\n", cmd.c_str(),
                       velmora::json::write_compact(*value).c_str());
          std::exit(1);
        }
        answered = true;
      }
    }
    return events;
  }

private:
  std::unique_ptr<velmora::harness::testing::HarnessProcess> harness_;
};

Rig& rig() {
  static Rig r;
  return r;
}

void curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"curl", "-sS", "-f", "-u", "tv:secret"};
  argv.insert(argv.end(), args.begin(), args.end());
  velmora::base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = velmora::base::Stdio::null;  // the server's reply text
  auto done = velmora::base::run(launch);
  if (!done || done->status.shell_code() != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
}

// Writes the files of the run before so far to disk: their writeback would slow whichever run
// comes next.
void settle() {
  ::sync();
}

void report(benchmark::State& state, std::size_t events, double peak) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  if (events != 0) {
    state.counters["events"] = static_cast<double>(events);
    state.counters["harness_peak_rss_MiB"] = peak;
  }
}

void BM_command_upload(benchmark::State& state) {
  Rig& r = rig();
  std::size_t events = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    settle();
    state.ResumeTiming();
    reset_peak_rss(r.harness);
    events = r.call("upload_webdav_local_file",
                    {{"localPath", r.file.string()},
                     {"uploadUrl", r.base + "up_command.bin"},
                     {"username", "tv"},
                     {"password", "secret"},
                     {"headers", nullptr}},
                    "webdav-upload-progress");
    peak = std::max(peak, peak_rss_mib(r.harness));
  }
  report(state, events, peak);
}

void BM_curl_upload(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    state.PauseTiming();
    settle();
    state.ResumeTiming();
    curl({"-T", r.file.string(), r.base + "up_curl.bin"});
  }
  report(state, 0, 0);
}

void BM_command_download(benchmark::State& state) {
  Rig& r = rig();
  curl({"-T", r.file.string(), r.base + "source.bin"});
  std::size_t events = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(r.dir / "down" / "command.bin");  // both write a new file, not over an old one
    settle();
    state.ResumeTiming();
    reset_peak_rss(r.harness);
    events = r.call("download_webdav_remote_file",
                    {{"downloadUrl", r.base + "source.bin"},
                     {"savePath", (r.dir / "down" / "command.bin").string()},
                     {"expectedFileSize", kSize},
                     {"username", "tv"},
                     {"password", "secret"}},
                    "webdav-download-progress");
    peak = std::max(peak, peak_rss_mib(r.harness));
  }
  report(state, events, peak);
}

void BM_curl_download(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(r.dir / "down" / "curl.bin");
    settle();
    state.ResumeTiming();
    curl({"-o", (r.dir / "down" / "curl.bin").string(), r.base + "source.bin"});
  }
  report(state, 0, 0);
}

BENCHMARK(BM_command_upload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_curl_upload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_command_download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_curl_download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
