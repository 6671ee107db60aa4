// The harness over --stdio for the transfer commands: calls answered by id, events kept in
// arrival order and taken one by one per name, and an rclone WebDAV peer on loopback.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness/harness_process.h"
#include "records/json/value.h"

namespace velmora::webdav_client::testing {

using namespace std::chrono_literals;

class Bridge {
public:
  // `launcher` runs the harness through a program ("ip", "netns", "exec", NAME ...).
  explicit Bridge(const std::filesystem::path& data, const std::vector<std::string>& launcher = {})
      : process_(
            {"--stdio", "--data-dir", data.string()}, (data / "stderr.txt").string(), launcher) {}

  bool started() const { return process_.started(); }

  void send(int id, const std::string& cmd, json::Value args) {
    process_.write_line(
        json::write_compact(json::Value{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}));
  }

  json::Value answer(int id) {
    while (!answers_.contains(id)) {
      if (!pump()) {
        ADD_FAILURE() << "no answer to call " << id;
        return {{"ok", false}, {"error", "no answer"}};
      }
    }
    return answers_[id];
  }

  json::Value call(int id, const std::string& cmd, json::Value args) {
    send(id, cmd, std::move(args));
    return answer(id);
  }

  // The next payload of event `name` not yet taken that `match` accepts; earlier ones that it
  // refuses are taken too.
  json::Value next_event(const std::string& name,
                         const std::function<bool(const json::Value&)>& match = {}) {
    for (;;) {
      std::size_t& at = taken_[name];
      while (at < events_.size()) {
        const auto& [event, payload] = events_[at++];
        if (event == name && (!match || match(payload))) {
          return payload;
        }
      }
      if (!pump()) {
        ADD_FAILURE() << "no event " << name;
        return nullptr;
      }
    }
  }

private:
  bool pump() {
    auto line = process_.read_line(120s);
    if (!line) {
      return false;
    }
    auto value = json::parse(*line);
    if (!value || !value->is_object()) {
      return true;  // a log line on standard output
    }
    if (value->contains("event")) {
      events_.emplace_back((*value)["event"].get<std::string>(), (*value)["payload"]);
    } else if (value->contains("id")) {
      answers_[(*value)["id"].get<int>()] = *value;
    }
    return true;
  }

  harness::testing::HarnessProcess process_;
  std::vector<std::pair<std::string, json::Value>> events_;
  std::map<std::string, std::size_t> taken_;
  std::map<int, json::Value> answers_;
};

// `rclone serve webdav` over `root` on a free loopback port, with a user name and password.
class RclonePeer {
public:
  RclonePeer(const std::filesystem::path& root, const std::string& user, const std::string& pass) {
    int out[2];
    if (::pipe(out) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDERR_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execlp("rclone", "rclone", "serve", "webdav", root.c_str(), "--addr", "127.0.0.1:0",
               "--user", user.c_str(), "--pass", pass.c_str(), "--config", "/dev/null",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    output_ = out[0];
    // "... WebDav Server started on http://127.0.0.1:PORT/"
    std::string seen;
    const std::string marker = "started on ";
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) {
        continue;
      }
      char chunk[4096];
      ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) {
        break;
      }
      seen.append(chunk, static_cast<std::size_t>(n));
      if (auto at = seen.find(marker); at != std::string::npos) {
        auto end = seen.find_first_of(" \r\n", at + marker.size());
        if (end != std::string::npos) {
          base_ = seen.substr(at + marker.size(), end - at - marker.size());
          break;
        }
      }
    }
    EXPECT_FALSE(base_.empty()) << seen;
  }

  ~RclonePeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) {
      ::close(output_);
    }
  }

  RclonePeer(const RclonePeer&) = delete;
  RclonePeer& operator=(const RclonePeer&) = delete;

  // "http://127.0.0.1:PORT/"
  const std::string& base() const { return base_; }

private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string base_;
};

}  // namespace velmora::webdav_client::testing
