// Test helper: the harness run over --stdio, with every answer, event and log line it writes
// kept in the order it came, so that tests can look for one and compare where two came.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/json/value.h"
#include "tests/harness/harness_process.h"

namespace velmora::direct_stream::testing {

// The arguments of a start to `host`: 640x360 at 15 fps and 800 kbps with audio, by x264 from
// monitor 0 captured by `capture_mode`.
inline json::Value direct_start_args(const std::string& host, const std::string& capture_mode) {
  return {{"config",
           {{"host", host},
            {"device_name", "Desktop PC"},
            {"video_width", 640},
            {"video_height", 360},
            {"video_fps", 15},
            {"bitrate_kbps", 800},
            {"enable_audio", true},
            {"audio_codec", "AAC"},
            {"capture_mode", capture_mode},
            {"encoder", "x264enc"}}},
          {"monitorIndex", 0}};
}

class HarnessTalk {
public:
  // One line of output other than an answer: a log line (`event` "log://log", its message in
  // `text`) or an event with its payload.
  struct Seen {
    std::string event;
    std::string text;
    json::Value payload;
  };

  explicit HarnessTalk(std::unique_ptr<harness::testing::HarnessProcess> process)
      : process_(std::move(process)) {}

  harness::testing::HarnessProcess& process() { return *process_; }

  void send(int id, const std::string& cmd, const json::Value& args) {
    process_->write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", args}}));
  }

  // The answer with that id, reading on for at most `limit`; what else comes meanwhile is kept.
  json::Value answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (answers_.find(id) == answers_.end()) {
      if (!read_one(deadline)) {
        ADD_FAILURE() << "no answer " << id << " within " << limit.count() << " ms";
        return {{"ok", false}, {"error", "no answer"}};
      }
    }
    json::Value found = std::move(answers_[id]);
    answers_.erase(id);
    return found;
  }

  json::Value call(const std::string& cmd,
                   const json::Value& args = json::Value::object(),
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const int id = ++next_id_;
    send(id, cmd, args);
    return answer(id, limit);
  }

  // The index in seen() of the `count`-th line that holds `text` (log lines only when `event`
  // is "log://log", else events of that name), reading on for at most `limit`.
  std::optional<std::size_t> await(const std::string& event,
                                   const std::string& text,
                                   std::size_t count,
                                   std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::size_t looked = 0;;) {
      for (; looked < seen_.size(); ++looked) {
        if (matches(seen_[looked], event, text) && --count == 0) {
          return looked;
        }
      }
      if (!read_one(deadline)) {
        return std::nullopt;
      }
    }
  }

  std::optional<std::size_t>
  await_log(const std::string& text, std::size_t count, std::chrono::milliseconds limit) {
    return await(kLog, text, count, limit);
  }

  // What was seen so far that matches, in order.
  std::vector<Seen> seen(const std::string& event, const std::string& text = {}) const {
    std::vector<Seen> out;
    for (const Seen& s : seen_) {
      if (matches(s, event, text)) {
        out.push_back(s);
      }
    }
    return out;
  }

  std::size_t logs_containing(const std::string& text) const { return seen(kLog, text).size(); }

  const std::vector<Seen>& all_seen() const { return seen_; }

  static constexpr const char* kLog = "log://log";

private:
  static bool matches(const Seen& s, const std::string& event, const std::string& text) {
    return s.event == event && s.text.find(text) != std::string::npos;
  }

  // Reads one line before `deadline`; false when none came.
  bool read_one(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    auto line = process_->read_line(left);
    if (!line) {
      return false;
    }
    auto value = json::parse(*line);
    if (!value || !value->is_object()) {
      return true;
    }
    if (value->contains("event")) {
      Seen s{.event = (*value)["event"].get<std::string>(),
             .text = {},
             .payload = (*value)["payload"]};
      if (s.event == kLog && s.payload.is_object()) {
        s.text = s.payload.value("message", std::string());
      }
      seen_.push_back(std::move(s));
    } else if ((*value)["id"].is_number_integer()) {
      const int id = (*value)["id"].get<int>();  // before the value is moved away
      answers_[id] = std::move(*value);
    }
    return true;
  }

  std::unique_ptr<harness::testing::HarnessProcess> process_;
  std::vector<Seen> seen_;
  std::map<int, json::Value> answers_;
  int next_id_ = 0;
};

}  // namespace velmora::direct_stream::testing
