// Calls into a running harness over its standard input and output, with the events that came
// in between kept for the test to look at.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness_process.h"
#include "records/json/value.h"

namespace velmora::transfer::testing {

class HarnessCalls {
public:
  explicit HarnessCalls(harness::testing::HarnessProcess& process) : process_(process) {}

  // The whole answer object: {"id":N,"ok":...,"result"|"error":...}.
  json::Value call(const std::string& cmd, json::Value args = json::Value::object()) {
    const int id = ++next_id_;
    process_.write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}));
    for (;;) {
      auto line = process_.read_line(std::chrono::seconds(60));
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd;
        return {{"ok", false}, {"error", "no answer"}};
      }
      auto value = json::parse(*line);
      if (!value || !value->is_object()) {
        continue;  // plain log lines
      }
      if (value->contains("event")) {
        events_.push_back(*value);
        continue;
      }
      if ((*value)["id"] == id) {
        return *value;
      }
    }
  }

  // The result of a call that must succeed.
  json::Value ok(const std::string& cmd, json::Value args = json::Value::object()) {
    json::Value answer = call(cmd, std::move(args));
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << json::write_compact(answer);
    return answer.contains("result") ? answer["result"] : json::Value();
  }

  // The error text of a call that must fail.
  std::string error(const std::string& cmd, json::Value args = json::Value::object()) {
    json::Value answer = call(cmd, std::move(args));
    EXPECT_EQ(answer["ok"], false) << cmd << ": " << json::write_compact(answer);
    return answer.contains("error") ? answer["error"].get<std::string>() : std::string();
  }

  // Waits until `count` events of that name came (events travel apart from answers, so they
  // may follow the answer of the call that caused them), at most 20 s; all of them, taken out.
  std::vector<json::Value> await_events(const std::string& name, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen(name) < count && std::chrono::steady_clock::now() < deadline) {
      auto line = process_.read_line(std::chrono::milliseconds(200));
      if (!line) {
        continue;
      }
      auto value = json::parse(*line);
      if (value && value->is_object() && value->contains("event")) {
        events_.push_back(*value);
      }
    }
    return take_events(name);
  }

  // Payloads of the events of that name seen so far, taken out.
  std::vector<json::Value> take_events(const std::string& name) {
    std::vector<json::Value> taken;
    std::erase_if(events_, [&](const json::Value& event) {
      if (event["event"] == name) {
        taken.push_back(event["payload"]);
        return true;
      }
      return false;
    });
    return taken;
  }

private:
  std::size_t seen(const std::string& name) const {
    return static_cast<std::size_t>(std::count_if(
        events_.begin(), events_.end(), [&](const json::Value& e) { return e["event"] == name; }));
  }

  harness::testing::HarnessProcess& process_;
  int next_id_ = 0;
  std::vector<json::Value> events_;
};

}  // namespace velmora::transfer::testing
