// Teardown order matters: the harness goes first, then adb's server (stopped by adb itself, in
// the same HOME), then whatever is left in the namespace, then the namespace.
#include "integration/fake_android_tv/tv_world.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fakes/build_dir.h"
#include "fakes/log_files.h"
#include "harness/harness_process.h"
#include "support/await_state.h"

namespace velmora::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRealAdb = "/usr/bin/adb";

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

void write_executable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  fs::remove(path);
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The first line of `fd`, read within `limit`.
std::string read_first_line(int fd, std::chrono::milliseconds limit) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char buffer[256];
    auto got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::vector<std::string> FakeTv::services() const {
  std::vector<std::string> out;
  for (const auto& line : read_lines(dir_ / "record.jsonl")) {
    if (auto value = json::parse(line); value && value->is_string()) {
      out.push_back(value->get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> FakeTv::shell_commands() const {
  std::vector<std::string> out;
  for (const auto& service : services()) {
    if (service.starts_with("shell")) {
      out.push_back(service.substr(service.find(':') + 1));
    }
  }
  return out;
}

std::expected<std::unique_ptr<TvWorld>, NetnsFailure> TvWorld::create() {
  auto netns = Netns::create(unique_netns_name("velmora-tvc-"));
  if (!netns) {
    return std::unexpected(netns.error());
  }
  if (auto up = run_ip({"-n", netns->name(), "link", "set", "lo", "up"}); !up) {
    return std::unexpected(up.error());
  }
  return std::unique_ptr<TvWorld>(new TvWorld(std::move(*netns)));
}

TvWorld::TvWorld(Netns netns)
    : netns_(std::move(netns)), data_dir_(dir_.path() / "data"),
      resource_dir_(dir_.path() / "resources"), tmp_dir_(dir_.path() / "tmp") {
  fs::create_directories(data_dir_);
  fs::create_directories(tmp_dir_);
  // One line per run: each argument followed by the unit separator, so blanks survive.
  write_executable(resource_dir_ / "binaries" / "adb",
                   "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; echo; } >> '" +
                       (dir_.path() / "adb-argv.log").string() + "'\nexec " + kRealAdb +
                       " \"$@\"\n");
}

TvWorld::~TvWorld() {
  harness_.reset();
  (void)run_adb({"kill-server"});
  base::ProcessSpec pids_of;
  pids_of.argv = {"ip", "netns", "pids", netns_->name()};
  pids_of.stdout_mode = base::Stdio::capture;
  if (auto listed = base::run(pids_of)) {
    std::istringstream pids(listed->out);
    for (pid_t pid = 0; pids >> pid;) {
      ::kill(pid, SIGKILL);
    }
  }
  tvs_.clear();
}

FakeTv& TvWorld::add_tv(const FakeTvOptions& options) {
  const fs::path dir = dir_.path() / ("tv" + std::to_string(tvs_.size() + 1));
  fs::create_directories(dir / "root");
  std::ofstream(dir / "fixtures.json") << json::write_compact(options.fixtures);
  base::ProcessSpec launch;
  launch.argv = {
      "python3",    (build_dir() / "tests/integration/fake_android_tv/fake_android_tv.py").string(),
      "--listen",   options.listen,
      "--root",     (dir / "root").string(),
      "--record",   (dir / "record.jsonl").string(),
      "--fixtures", (dir / "fixtures.json").string(),
      "--mode",     options.mode};
  launch.stdout_mode = base::Stdio::capture;
  if (options.screen) {
    launch.argv.insert(launch.argv.end(), {"--screen", options.screen->string()});
  }
  auto process = netns_->spawn(launch);
  if (!process) {
    throw std::runtime_error("fake television: " + process.error());
  }
  const int out = process->release_stdout();
  std::string ready = read_first_line(out, std::chrono::seconds(20));
  ::close(out);
  if (!ready.starts_with("ready ")) {
    throw std::runtime_error("fake television did not start: " + ready);
  }
  tvs_.push_back(std::make_unique<FakeTv>(std::move(*process), ready.substr(6), dir));
  return *tvs_.back();
}

void TvWorld::start_harness() {
  harness_ = std::make_unique<harness::testing::HarnessProcess>(
      std::vector<std::string>{"--stdio", "--data-dir", data_dir_.string(), "--resource-dir",
                               resource_dir_.string()},
      (dir_.path() / "stderr.txt").string(),
      std::vector<std::string>{"ip", "netns", "exec", netns_->name(), "env",
                               "TMPDIR=" + tmp_dir_.string()});
}

void TvWorld::send(const std::string& cmd, json::Value args) {
  if (!harness_) {
    start_harness();
  }
  harness_->write_line(
      json::write_compact({{"id", ++next_id_}, {"cmd", cmd}, {"args", std::move(args)}}));
}

bool TvWorld::eventually(const std::function<bool()>& done) {
  return velmora::testing::await_state(done);
}

json::Value TvWorld::call(const std::string& cmd, json::Value args) {
  send(cmd, std::move(args));
  const int id = next_id_;
  for (;;) {
    // adb's own waits (a silent television) take up to 10 s per attempt.
    auto line = harness_->read_line(std::chrono::seconds(90));
    if (!line) {
      return {{"ok", false}, {"error", "no answer to " + cmd}};
    }
    if (auto value = json::parse(*line);
        value && !value->contains("event") && (*value)["id"] == id) {
      return *value;
    }
  }
}

std::string TvWorld::text(const std::string& cmd, json::Value args) {
  auto answer = call(cmd, std::move(args));
  const bool ok = answer["ok"] == true;
  const json::Value& value = ok ? answer["result"] : answer["error"];
  return (ok ? "ok: " : "error: ") +
         (value.is_string() ? value.get<std::string>() : json::write_compact(value));
}

std::vector<std::vector<std::string>> TvWorld::adb_runs() const {
  std::vector<std::vector<std::string>> runs;
  for (const auto& line : read_lines(dir_.path() / "adb-argv.log")) {
    std::vector<std::string> args;
    std::string arg;
    for (char c : line) {
      if (c == '\037') {
        args.push_back(std::exchange(arg, {}));
      } else {
        arg += c;
      }
    }
    runs.push_back(std::move(args));
  }
  return runs;
}

void TvWorld::replace_adb(const std::string& script) const {
  write_executable(resource_dir_ / "binaries" / "adb", script);
}

base::Finished TvWorld::run_adb(const std::vector<std::string>& args) const {
  base::ProcessSpec launch;
  launch.argv = {"env", "HOME=" + data_dir_.string(), kRealAdb};
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  auto finished = base::run(netns_->inside(launch));
  return finished ? std::move(*finished) : base::Finished{};
}

std::string TvWorld::printed() const {
  std::ifstream in(dir_.path() / "stderr.txt");
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string TvWorld::log_text() const {
  return read_log_files(data_dir_);
}

}  // namespace velmora::testing
