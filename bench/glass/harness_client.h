// For roads driven through the test harness: the harness over stdio in a data folder of its
// own, its output read on a thread of its own from the start, so that log events never fill
// the pipe and stall the back end while a benchmark only waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "records/json/value.h"
#include "support/netns.h"
#include "tests/harness/harness_process.h"

namespace velmora::glass {

class HarnessClient {
public:
  // Starts the harness with `flags` after its data folder, here (in the caller's namespace).
  explicit HarnessClient(std::vector<std::string> flags = {}) {
    std::string templ =
        (std::filesystem::temp_directory_path() / "velmora-glass-harness-XXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
    std::vector<std::string> args{"--stdio", "--data-dir", dir_.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    process_ =
        std::make_unique<harness::testing::HarnessProcess>(args, (dir_ / "stderr.txt").string());
    reader_ = std::thread([this] { read_lines(); });
  }

  // One started inside `ns` with `flags`; what failed otherwise.
  static std::expected<std::unique_ptr<HarnessClient>, std::string>
  start_in(const testing::Netns& ns, std::vector<std::string> flags = {}) {
    std::unique_ptr<HarnessClient> client;
    auto inside =
        ns.run_inside([&] { client = std::make_unique<HarnessClient>(std::move(flags)); });
    if (!inside) {
      return std::unexpected("harness: " + inside.error());
    }
    return client;
  }

  ~HarnessClient() {
    {
      std::lock_guard hold(lock_);
      terminating_ = true;
    }
    process_->close_stdin();
    process_->send_signal(SIGTERM);
    // The reader drains the harness's last lines while it ends.
    if (!process_->wait_exit(std::chrono::seconds(20))) {
      process_->send_signal(SIGKILL);
      process_->wait_exit(std::chrono::seconds(20));
    }
    {
      std::lock_guard hold(lock_);
      stopping_ = true;
    }
    reader_.join();
    process_.reset();
    if (died_early_) {
      // What the harness said before it ended on its own, for whoever reads the benchmark.
      std::ifstream said(dir_ / "stderr.txt");
      std::cerr << "the harness ended early; its last words:\n" << said.rdbuf() << "\n";
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  HarnessClient(const HarnessClient&) = delete;
  HarnessClient& operator=(const HarnessClient&) = delete;

  pid_t pid() const { return process_->pid(); }

  const std::filesystem::path& dir() const { return dir_; }

  // The whole answer {"id","ok","result"|"error"}, or {"ok":false,"error":"no answer"}.
  json::Value call(const std::string& cmd,
                   const json::Value& args = json::Value::object(),
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock hold(lock_);
    const int id = ++next_id_;
    process_->write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", args}}));
    if (!changed_.wait_for(hold, limit, [&] { return answers_.contains(id) || ended_; })) {
      return {{"ok", false}, {"error", "no answer"}};
    }
    if (!answers_.contains(id)) {
      return {{"ok", false}, {"error", "the harness ended"}};
    }
    json::Value answer = std::move(answers_[id]);
    answers_.erase(id);
    return answer;
  }

  // The oldest event other than a log line, waiting at most `limit` for one.
  std::optional<json::Value> next_event(std::chrono::milliseconds limit) {
    std::unique_lock hold(lock_);
    if (!changed_.wait_for(hold, limit, [&] { return !events_.empty() || ended_; }) ||
        events_.empty()) {
      return std::nullopt;
    }
    json::Value event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  void drop_events() {
    std::lock_guard hold(lock_);
    events_.clear();
  }

private:
  void read_lines() {
    constexpr auto kPoll = std::chrono::milliseconds(200);
    for (;;) {
      const auto began = std::chrono::steady_clock::now();
      auto line = process_->read_line(kPoll);
      std::lock_guard hold(lock_);
      // Nothing well before the poll's end is the end of the output (a timed-out poll can
      // come back a fraction of a millisecond early); a helper the harness started may keep
      // the pipe open after it, so the destructor's word ends the reading too.
      if (!line && (stopping_ || std::chrono::steady_clock::now() - began < kPoll / 2)) {
        died_early_ = !terminating_;
        if (died_early_) {
          std::cerr << "harness output ended after "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - began)
                           .count()
                    << " ms of waiting, errno " << errno << "\n";
        }
        ended_ = true;
        changed_.notify_all();
        return;
      }
      if (!line) {
        continue;
      }
      auto value = json::parse(*line);
      if (!value || !value->is_object()) {
        continue;
      }
      if (value->contains("event")) {
        if ((*value)["event"] != "log://log") {
          events_.push_back(std::move(*value));
        }
      } else if ((*value)["id"].is_number_integer()) {
        // The id first: the assignment moves the value before its left side is evaluated.
        const int id = (*value)["id"].get<int>();
        answers_[id] = std::move(*value);
      }
      changed_.notify_all();
    }
  }

  std::filesystem::path dir_;
  std::unique_ptr<harness::testing::HarnessProcess> process_;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<int, json::Value> answers_;
  std::deque<json::Value> events_;
  bool ended_ = false;
  bool terminating_ = false;  // the destructor has asked it to end
  bool stopping_ = false;     // and it has ended, or been killed
  bool died_early_ = false;
  int next_id_ = 0;
};

}  // namespace velmora::glass
