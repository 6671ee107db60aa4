// Test helper: the IPC harness over stdio in the namespace the fixture script made, its events
// kept for the test, its printed lines and logs readable, and curl as the WebDAV client.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "fakes/log_files.h"
#include "fakes/temp_folder.h"
#include "harness/harness_process.h"
#include "records/json/value.h"

namespace velmora::testing {

struct Event {
  std::string name;
  json::Value payload;
};

class MediaHarness {
public:
  // `prepare` fills the data folder (HOME and the XDG folders) before the harness starts.
  explicit MediaHarness(const std::function<void(const std::filesystem::path&)>& prepare = {}) {
    if (prepare) {
      prepare(dir_.path());
    }
    process_ = std::make_unique<harness::testing::HarnessProcess>(
        std::vector<std::string>{"--stdio", "--data-dir", dir_.path().string()},
        (dir_.path() / "stderr.txt").string());
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

  pid_t pid() const { return process_->pid(); }

  // The whole answer {"id","ok","result"|"error"}; events read meanwhile are kept.
  json::Value call(const std::string& cmd, json::Value args = json::Value::object()) {
    return answer(send(cmd, std::move(args)), cmd);
  }

  // Sends a call without waiting; answer() collects it. Answers to other calls read meanwhile
  // are kept for their own answer().
  int send(const std::string& cmd, json::Value args = json::Value::object()) {
    int id = ++next_id_;
    process_->write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", args}}));
    return id;
  }

  json::Value answer(int id, const std::string& cmd = {}) {
    for (std::size_t i = 0; i < answers_.size(); ++i) {
      if (answers_[i]["id"] == id) {
        json::Value found = answers_[i];
        answers_.erase(answers_.begin() + static_cast<std::ptrdiff_t>(i));
        return found;
      }
    }
    for (;;) {
      auto value = next_message(std::chrono::seconds(60));
      if (!value) {
        ADD_FAILURE() << "no answer to " << cmd;
        return {{"ok", false}, {"error", "no answer"}};
      }
      if (!value->contains("event") && value->contains("id")) {
        if ((*value)["id"] == id) {
          return *value;
        }
        answers_.push_back(*value);
      }
    }
  }

  // The answer's result as compact JSON, or "error: " and the failure text.
  std::string text(const std::string& cmd, json::Value args = json::Value::object()) {
    auto answer = call(cmd, std::move(args));
    if (answer["ok"] == true) {
      return json::write_compact(answer["result"]);
    }
    return "error: " + answer["error"].get<std::string>();
  }

  // The first kept or arriving event named `name` that was not returned before.
  std::optional<Event> await_event(const std::string& name,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (std::size_t i = 0; i < events_.size(); ++i) {
        if (events_[i].name == name && !events_[i].name.empty()) {
          Event found = events_[i];
          events_[i].name.clear();
          return found;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !next_message(left)) {
        return std::nullopt;
      }
    }
  }

  // Every event named `name` kept so far, in order.
  std::vector<json::Value> events(const std::string& name) const {
    std::vector<json::Value> out;
    for (const auto& e : all_events_) {
      if (e.name == name) {
        out.push_back(e.payload);
      }
    }
    return out;
  }

  // The back end's plain lines (the harness sends its standard output to standard error).
  std::string printed() const { return read(dir_.path() / "stderr.txt"); }

  // How many times the printed lines hold `line`.
  std::size_t printed_count(const std::string& line) const {
    const std::string text = printed();
    std::size_t seen = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      ++seen;
    }
    return seen;
  }

  // Every log file written so far.
  std::string log_text() const { return velmora::testing::read_log_files(dir_.path()); }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

private:
  std::optional<json::Value> next_message(std::chrono::milliseconds timeout) {
    auto line = process_->read_line(timeout);
    if (!line) {
      return std::nullopt;
    }
    auto value = json::parse(*line);
    if (!value) {
      return json::Value::object();  // a plain line: nothing to keep
    }
    if (value->contains("event")) {
      Event event{(*value)["event"].get<std::string>(), (*value)["payload"]};
      events_.push_back(event);
      all_events_.push_back(std::move(event));
    }
    return *value;
  }

  TempFolder dir_;
  std::unique_ptr<harness::testing::HarnessProcess> process_;
  std::vector<Event> events_;
  std::vector<Event> all_events_;
  std::vector<json::Value> answers_;
  int next_id_ = 0;
};

struct HttpAnswer {
  int status = 0;
  std::string head;  // status line and header fields, lower-cased names kept as sent
  std::string body;

  // The first value of header `name` (any case), or none.
  std::optional<std::string> header(std::string_view name) const {
    std::size_t at = 0;
    while (at < head.size()) {
      auto end = head.find("\r\n", at);
      if (end == std::string::npos) {
        end = head.size();
      }
      std::string_view line(head.data() + at, end - at);
      auto colon = line.find(':');
      if (colon != std::string_view::npos && colon == name.size()) {
        bool same = true;
        for (std::size_t i = 0; i < colon; ++i) {
          same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                             std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) {
          auto value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
          }
          return std::string(value);
        }
      }
      at = end + 2;
    }
    return std::nullopt;
  }
};

// One request with curl; `args` after the URL's options ("-X", "PUT", ...), the URL last.
inline HttpAnswer curl(std::vector<std::string> args) {
  std::vector<std::string> argv{"curl", "-sS", "-i", "--max-time", "20", "-H", "Expect:"};
  argv.insert(argv.end(), args.begin(), args.end());
  base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  HttpAnswer answer;
  auto done = base::run(launch, std::chrono::seconds(30));
  if (!done) {
    ADD_FAILURE() << done.error();
    return answer;
  }
  const std::string& out = done->out;
  auto split = out.find("\r\n\r\n");
  answer.head = out.substr(0, split);
  answer.body = split == std::string::npos ? "" : out.substr(split + 4);
  if (answer.head.size() > 12 && answer.head.starts_with("HTTP/")) {
    answer.status = std::stoi(answer.head.substr(answer.head.find(' ') + 1, 3));
  }
  return answer;
}

// A program run to its end with its standard output.
inline std::string run_output(std::vector<std::string> argv,
                              std::chrono::seconds limit = std::chrono::seconds(60)) {
  base::ProcessSpec launch;
  launch.argv = std::move(argv);
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  auto done = base::run(launch, limit);
  if (!done) {
    ADD_FAILURE() << done.error();
    return {};
  }
  return done->out;
}

}  // namespace velmora::testing
