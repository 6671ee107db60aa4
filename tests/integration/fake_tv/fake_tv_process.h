// Test helper: the fake television run inside a network namespace, with its script written to a
// file, its readiness and each event signalled over a pipe, and its event log read back.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/process.h"
#include "records/json/value.h"
#include "support/netns.h"

namespace velmora::testing {

class FakeTv {
public:
  // Starts `program` in `netns` with `script`; answers once every port of it is bound.
  static std::expected<FakeTv, std::string> start(const std::string& program,
                                                  const Netns& netns,
                                                  const json::Value& script,
                                                  const std::filesystem::path& dir) {
    const auto script_path = dir / "fake_tv_script.json";
    const auto log_path = dir / "fake_tv_events.jsonl";
    std::ofstream(script_path) << json::write_compact(script);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      return std::unexpected(std::string("pipe failed"));
    }
    Fd ours(pipe_fds[0]);
    Fd theirs(pipe_fds[1]);
    // Only the child's end survives exec; tests spawn from one thread.
    ::fcntl(theirs.get(), F_SETFD, 0);
    base::ProcessSpec launch;
    launch.kept_fds = {theirs.get()};
    launch.argv = {program,           "--script",    script_path.string(),        "--log",
                   log_path.string(), "--notify-fd", std::to_string(theirs.get())};
    auto process = netns.spawn(launch);
    if (!process) {
      return std::unexpected(process.error());
    }
    theirs.reset();
    FakeTv tv(std::move(*process), std::move(ours), log_path);
    if (!tv.await_ready(std::chrono::seconds(10))) {
      return std::unexpected(std::string("the fake television did not get ready"));
    }
    return tv;
  }

  FakeTv(FakeTv&&) = default;

  // Waits until `count` events have been recorded in all, at most `limit`.
  bool await_events(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (events_seen_ < count) {
      if (!read_signals(deadline)) {
        return false;
      }
    }
    return true;
  }

  // Every event recorded so far, in order.
  std::vector<json::Value> events() const {
    std::vector<json::Value> out;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) {
      if (auto value = json::parse(line)) {
        out.push_back(std::move(*value));
      }
    }
    return out;
  }

  // The events of one kind, on one port when `port` is given.
  std::vector<json::Value> events(const std::string& kind, std::optional<int> port = {}) const {
    std::vector<json::Value> out;
    for (auto& e : events()) {
      if (e.value("kind", "") == kind && (!port || e.value("port", 0) == *port)) {
        out.push_back(std::move(e));
      }
    }
    return out;
  }

  // Stops it; every event it recorded is in the log afterwards.
  void stop() { process_.stop(base::kStopGrace); }

private:
  FakeTv(base::Process process, Fd signals, std::filesystem::path log_path)
      : process_(std::move(process)), signals_(std::move(signals)), log_path_(std::move(log_path)) {
  }

  bool await_ready(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready_) {
      if (!read_signals(deadline)) {
        return false;
      }
    }
    return true;
  }

  // Reads what the child signalled, waiting until `deadline`; false at the deadline or its end.
  bool read_signals(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{signals_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char buffer[256];
    ssize_t n = ::read(signals_.get(), buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
      ready_ |= buffer[i] == 'R';
      events_seen_ += buffer[i] == 'E' ? 1 : 0;
    }
    return true;
  }

  base::Process process_;
  Fd signals_;
  std::filesystem::path log_path_;
  bool ready_ = false;
  std::size_t events_seen_ = 0;
};

}  // namespace velmora::testing
