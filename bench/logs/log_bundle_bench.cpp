// The log bundle as a whole process (velmora_bundle_folder) against `zip -q -6 -j` on the same
// folders, in interleaved pairs (ours, zip, ours, zip ...) after one unmeasured pair that warms
// the page cache. Each run reports its wall time and its peak resident memory. Folders: one
// 300 MiB log, many small logs, and a full log folder (four 5 MiB logs, two crash dumps); they
// are written once under VELMORA_BENCH_LOG_DIR (kept) or a temporary folder (removed).
//
// Usage: velmora_logs_bench [--pairs N] [FOLDER_NAME...]
//
// Peak memory is the child's VmHWM read at its exit stop (ptrace), not wait4's ru_maxrss: a
// forked child starts as a copy of this driver, and ru_maxrss keeps that image's peak across
// exec, which would hide the 2 MiB that zip needs under the driver's own size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;

// Log lines as the application writes them: fixed text around changing numbers.
void write_log(const fs::path& path, std::size_t bytes, unsigned seed) {
  std::mt19937 engine(seed);
  auto gen = [&engine] {
    return static_cast<unsigned>(engine());
  };
  std::ofstream out(path, std::ios::binary);
  static constexpr const char* kTargets[] = {"velmoracast_desktop", "velmoracast_desktop::rtsp",
                                             "velmoracast_desktop::pontiro"};
  char line[256];
  for (std::size_t written = 0; written < bytes;) {
    int n = std::snprintf(line, sizeof line,
                          "[2025-03-04][10:%02u:%02u][INFO][%s] [Pontiro][session:qz-20250304_"
                          "101112_123-pid4242] frame=%u bitrate=%u rtt=%ums queue=%u\n",
                          gen() % 60, gen() % 60, kTargets[gen() % 3], gen() % 100000,
                          2000 + gen() % 8000, gen() % 200, gen() % 32);
    out.write(line, n);
    written += static_cast<std::size_t>(n);
  }
}

// Half random (stack and heap bytes), half zero pages, as minidumps tend to be.
void write_dump(const fs::path& path, std::size_t bytes, unsigned seed) {
  std::mt19937 gen(seed);
  std::ofstream out(path, std::ios::binary);
  std::vector<char> chunk(64 * 1024);
  for (std::size_t written = 0; written < bytes; written += chunk.size()) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      chunk[i] = (i / 4096) % 2 == 0 ? static_cast<char>(gen()) : 0;
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

struct Folder {
  std::string name;
  std::function<void(const fs::path&)> fill;
};

const std::vector<Folder>& folders() {
  static const std::vector<Folder> all = {
      {"one_300MiB",
       [](const fs::path& dir) {
         write_log(dir / "velmoracast.log", 300 << 20, 1);
       }},
      {"many_small",
       [](const fs::path& dir) {
         for (unsigned i = 0; i < 2000; ++i) {
           write_log(dir / ("velmoracast_" + std::to_string(i) + ".log"), 1024 + (i * 7919) % 16384,
                     i);
         }
       }},
      {"full_folder",
       [](const fs::path& dir) {
         for (unsigned i = 0; i < 4; ++i) {
           write_log(dir / ("velmoracast_" + std::to_string(i) + ".log"), 5 << 20, 11 + i);
         }
         write_dump(dir / "crash_latest.dmp", 2 << 20, 3);
         write_dump(dir / "crash_20250304_101112_pid4242.dmp", 2 << 20, 4);
       }},
  };
  return all;
}

// The folder's regular files, as the bundle lists them.
std::vector<fs::path> regular_files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path());
    }
  }
  return files;
}

struct Run {
  double seconds = 0;
  double peak_mib = 0;
  bool ok = false;
};

long vm_hwm_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return -1;
}

// Runs `argv` with standard output on /dev/null; stops it at exec and at exit (ptrace) to read
// the peak memory of the program itself.
Run run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  Run result;
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  long peak_kib = -1;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) != pid) {
      return result;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      break;
    }
    int forward = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak_kib = vm_hwm_kib(pid);
    } else if (WSTOPSIG(status) == SIGTRAP && peak_kib < 0) {
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);  // the stop after exec
    } else {
      forward = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(forward)));
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.peak_mib = static_cast<double>(peak_kib) / 1024.0;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double max_of(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

bool bench_folder(const fs::path& dir, const fs::path& out_dir, int pairs) {
  const fs::path ours_zip = out_dir / (dir.filename().string() + "_ours.zip");
  const fs::path zip_zip = out_dir / (dir.filename().string() + "_zip.zip");
  std::vector<std::string> ours_argv = {VELMORA_BUNDLE_FOLDER, dir.string(), ours_zip.string()};
  std::vector<std::string> zip_argv = {"/usr/bin/zip", "-q", "-6", "-j", zip_zip.string()};
  std::uintmax_t input_bytes = 0;
  auto files = regular_files(dir);
  for (const auto& f : files) {
    zip_argv.push_back(f.string());
    input_bytes += fs::file_size(f);
  }
  std::vector<double> ours_s, zip_s, ours_mib, zip_mib, time_ratio;
  for (int i = -1; i < pairs; ++i) {
    fs::remove(ours_zip);
    Run ours = run(ours_argv);
    fs::remove(zip_zip);  // zip would update an existing archive
    Run zip = run(zip_argv);
    if (!ours.ok || !zip.ok) {
      std::fprintf(stderr, "%s: a run failed (ours %d, zip %d)\n", dir.c_str(), ours.ok, zip.ok);
      return false;
    }
    if (i < 0) {
      continue;  // warm-up
    }
    ours_s.push_back(ours.seconds);
    zip_s.push_back(zip.seconds);
    ours_mib.push_back(ours.peak_mib);
    zip_mib.push_back(zip.peak_mib);
    time_ratio.push_back(ours.seconds / zip.seconds);
  }
  std::printf("%s: %.1f MiB in %zu files, %d pairs\n", dir.filename().c_str(),
              static_cast<double>(input_bytes) / kMiB, files.size(), pairs);
  std::printf("  ours    time median %8.3f s  peak RSS median %6.2f MiB (max %6.2f)  archive "
              "%8.2f MiB\n",
              median(ours_s), median(ours_mib), max_of(ours_mib),
              static_cast<double>(fs::file_size(ours_zip)) / kMiB);
  std::printf("  zip -6  time median %8.3f s  peak RSS median %6.2f MiB (max %6.2f)  archive "
              "%8.2f MiB\n",
              median(zip_s), median(zip_mib), max_of(zip_mib),
              static_cast<double>(fs::file_size(zip_zip)) / kMiB);
  std::printf("  ours/zip time %.3fx (median of pair ratios %.3fx)  peak RSS %.3fx\n",
              median(ours_s) / median(zip_s), median(time_ratio),
              median(ours_mib) / median(zip_mib));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 7;
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--pairs" && i + 1 < argc) {
      pairs = std::max(1, std::atoi(argv[++i]));
    } else {
      wanted.push_back(arg);
    }
  }
  const char* fixed = std::getenv("VELMORA_BENCH_LOG_DIR");
  const fs::path root =
      fixed != nullptr
          ? fs::path(fixed)
          : fs::temp_directory_path() / ("velmora_bundle_bench_" + std::to_string(::getpid()));
  bool all_ok = true;
  for (const auto& folder : folders()) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), folder.name) == wanted.end()) {
      continue;
    }
    const fs::path dir = root / folder.name;
    if (!fs::exists(dir)) {
      fs::create_directories(dir);
      folder.fill(dir);
    }
    all_ok = bench_folder(dir, root, pairs) && all_ok;
    std::fflush(stdout);
  }
  if (fixed == nullptr) {
    fs::remove_all(root);
  }
  return all_ok ? 0 : 1;
}
