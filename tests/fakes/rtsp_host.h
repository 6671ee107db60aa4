// An RTSP host for tests: its own streaming state, an emitter that records every event, folders
// under a temporary folder, and a runtime with a blocking pool when a test needs one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/managed_states.h"
#include "records/json/value.h"
#include "rtsp/host.h"

namespace velmora::testing {

class RecordedEvents {
public:
  // Kept as the page gets it: the payload's written text read back.
  void add(const std::string& name, const json::Value& payload) {
    auto text = json::write_compact(payload);
    auto received = json::parse(text);
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(name, received ? *received : json::Value(text));
      texts_.emplace_back(name, std::move(text));
    }
    changed_.notify_all();
  }

  // Waits until `done` holds for the events so far, at most `limit`; answers whether it did.
  bool wait_until(
      const std::function<bool(const std::vector<std::pair<std::string, json::Value>>&)>& done,
      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }

  std::vector<std::pair<std::string, json::Value>> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The payloads' written texts, as they leave for the page, in order.
  std::vector<std::pair<std::string, std::string>> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

  // The payloads of one event name, in order.
  std::vector<json::Value> named(const std::string& name) const {
    std::vector<json::Value> out;
    for (auto& [n, p] : all()) {
      if (n == name) {
        out.push_back(p);
      }
    }
    return out;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json::Value>> events_;
  std::vector<std::pair<std::string, std::string>> texts_;
};

struct TestRtspHost {
  app::StreamingState state;
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  rtsp::RtspHost host;

  // Resources and child programs from `resources`, data and logs under `data`.
  explicit TestRtspHost(const std::filesystem::path& resources = {},
                        const std::filesystem::path& data = {}) {
    host.state = &state;
    host.emit = [events = events](const std::string& name, const json::Value& payload) {
      events->add(name, payload);
    };
    host.paths.resource_dir = [resources]() -> rtsp::PathResult {
      return resources;
    };
    host.paths.child_program_dir = [resources]() -> rtsp::PathResult {
      return resources;
    };
    host.paths.app_data_dir = [data]() -> rtsp::PathResult {
      return data;
    };
    host.paths.log_dir = [data]() -> rtsp::PathResult {
      return data / "logs";
    };
    host.media_server_secret = "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5";
  }
};

}  // namespace velmora::testing
