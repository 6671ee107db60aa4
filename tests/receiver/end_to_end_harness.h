// The whole back end (the IPC harness) in a network namespace of the test's own, with one
// Wi-Fi adapter on 127.0.0.1 (or a given address) from an --adapters file, so the receiver binds
// its fixed ports without meeting anything else. Collects the receiver's status events as it reads.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "fakes/temp_folder.h"
#include "harness/harness_process.h"
#include "records/json/value.h"
#include "support/netns.h"

namespace velmora::receiver::testing {

// How many times `needle` stands in `text`.
inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

class ReceiverHarness {
public:
  // Fails the test (and answers false) when the namespace or the harness cannot be made.
  bool start() {
    auto made = velmora::testing::Netns::create(velmora::testing::unique_netns_name("velmora-rx-"));
    if (!made) {
      if (made.error().not_permitted) {
        skipped_ = true;
      }
      ADD_FAILURE() << made.error().text;
      return false;
    }
    netns_ = std::make_unique<velmora::testing::Netns>(std::move(*made));
    auto up = velmora::testing::run_ip({"-n", netns_->name(), "link", "set", "lo", "up"});
    if (!up) {
      ADD_FAILURE() << up.error().text;
      return false;
    }
    return start_in(*netns_, "127.0.0.1");
  }

  // The same in a namespace the caller made, whose Wi-Fi adapter has the address `ip`.
  bool start_in(const velmora::testing::Netns& netns, const std::string& ip) {
    inside_ = &netns;
    const auto adapters = dir_.write(
        "adapters.json",
        R"([{"id":"wlan0","name":"wlan0","type":"wifi","ip":")" + ip +
            R"(","mac":"02:00:00:00:00:01","status":"connected","speed":null,"wifi_band":null,)"
            R"("wifi_ssid":"TestNet"}])");
    auto entered = netns.run_inside([&] {
      harness_ = std::make_unique<harness::testing::HarnessProcess>(
          std::vector<std::string>{"--stdio", "--data-dir", dir_.path().string(), "--adapters",
                                   adapters.string()},
          (dir_.path() / "harness-stderr.txt").string());
    });
    if (!entered || !harness_->started()) {
      ADD_FAILURE() << (entered ? "harness did not start" : entered.error());
      return false;
    }
    return true;
  }

  // The harness's process id, for its /proc entries.
  int pid() const { return harness_ ? harness_->pid() : -1; }

  // The harness has not exited (a crash shows as an exit).
  bool alive() { return harness_ && !harness_->wait_exit(std::chrono::milliseconds(0)); }

  // The answer {"id","ok","result"|"error"} to one call; events read meanwhile are kept.
  json::Value call(const std::string& cmd,
                   const json::Value& args = json::Value::object(),
                   std::chrono::milliseconds limit = std::chrono::seconds(40)) {
    const int id = ++next_id_;
    harness_->write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", args}}));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto value = next(deadline)) {
      if (value->is_object() && value->value("id", 0) == id) {
        return *value;
      }
    }
    ADD_FAILURE() << "no answer to " << cmd;
    return json::Value::object();
  }

  // Reads until a status with `label` has come (or had come); false after `limit`.
  bool wait_for_label(const std::string& label,
                      std::chrono::milliseconds limit = std::chrono::seconds(40)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t i = label_checked_; i < statuses_.size(); ++i) {
        if (statuses_[i].value("label", std::string()) == label) {
          label_checked_ = i + 1;
          return true;
        }
      }
      if (!next(deadline)) {
        return false;
      }
    }
  }

  // Keeps reading (and collecting events) for `span`.
  void read_for(std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (next(deadline)) {
    }
  }

  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& status : statuses_) {
      out.push_back(status.value("label", std::string()));
    }
    return out;
  }

  // Everything the harness has logged so far.
  std::string log() const {
    std::ifstream in(dir_.path() / "harness-stderr.txt");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // `argv` started inside the namespace, both outputs captured.
  base::Process spawn_inside(std::vector<std::string> argv) const {
    return spawn_in(*inside_, std::move(argv));
  }

  // `argv` started inside `netns`, both outputs captured.
  static base::Process spawn_in(const velmora::testing::Netns& netns,
                                std::vector<std::string> argv) {
    base::ProcessSpec launch;
    launch.argv = std::move(argv);
    launch.stdout_mode = base::Stdio::capture;
    launch.stderr_mode = base::Stdio::capture;
    auto started = netns.spawn(launch);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return std::move(*started);
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

private:
  // The next line as JSON, keeping status events; none at the deadline.
  std::optional<json::Value> next(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    auto line = harness_->read_line(left);
    if (!line) {
      return std::nullopt;
    }
    auto value = json::parse(*line);
    if (!value) {
      return json::Value::object();
    }
    if (value->is_object() && value->value("event", std::string()) == "pontiro-receiver-status") {
      statuses_.push_back((*value)["payload"]);
    }
    return *value;
  }

  velmora::testing::TempFolder dir_;
  std::unique_ptr<velmora::testing::Netns> netns_;
  const velmora::testing::Netns* inside_ = nullptr;
  std::unique_ptr<harness::testing::HarnessProcess> harness_;
  std::vector<json::Value> statuses_;
  std::size_t label_checked_ = 0;
  int next_id_ = 0;
  bool skipped_ = false;
};

}  // namespace velmora::receiver::testing
