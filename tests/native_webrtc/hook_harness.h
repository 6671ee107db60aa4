// Test helper: the harness with the native sender's test hooks over stdio, in a private data
// folder (HOME and TMPDIR), with calls by name and the session record read back as a file.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/json/value.h"
#include "tests/harness/harness_process.h"

namespace velmora::native_webrtc::testing {

class HookHarness {
public:
  // `launcher` runs the harness through a program ("ip", "netns", "exec", NAME).
  explicit HookHarness(std::vector<std::string> flags = {"--test-hooks", "--manual-clock"},
                       std::vector<std::string> launcher = {})
      : HookHarness(velmora::testing::build_dir() / VELMORA_HARNESS_PATH,
                    std::move(flags),
                    std::move(launcher)) {}

  HookHarness(const std::filesystem::path& program,
              std::vector<std::string> flags,
              std::vector<std::string> launcher);

  ~HookHarness();

  HookHarness(const HookHarness&) = delete;
  HookHarness& operator=(const HookHarness&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  harness::testing::HarnessProcess& process() { return *process_; }

  // The whole answer {"id","ok","result"|"error"}; events meanwhile are kept.
  json::Value call(const std::string& cmd, json::Value args = json::Value::object());

  // The result of a successful call; a failed one fails the test.
  json::Value ok(const std::string& cmd, json::Value args = json::Value::object());

  json::Value fn(const std::string& name, json::Value args = json::Value::array());

  json::Value fn_ok(const std::string& name, json::Value args = json::Value::array());

  // The debug snapshot as text, written by build_debug_snapshot.
  std::string snapshot_text();

  json::Value snapshot();

  // The session record's recent events of that stage, oldest first.
  json::Value events_of(const std::string& stage);

  // The payload of the first event of that name (seen or still to come), removed from the list.
  json::Value wait_event(const std::string& name,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // The oldest event kept, else the next one within `timeout`; answers in between are dropped.
  std::optional<json::Value> next_event(std::chrono::milliseconds timeout);

  std::size_t count_events(const std::string& name) const;

  // Those of that name whose payload `counted` accepts.
  std::size_t count_events(const std::string& name,
                           const std::function<bool(const json::Value&)>& counted) const;

private:
  std::filesystem::path dir_;
  std::unique_ptr<harness::testing::HarnessProcess> process_;
  std::vector<json::Value> events_;
  int next_id_ = 0;
};

// An RTP output queue that fills to exactly `buffers` buffers of `size` bytes behind a sink
// held in preroll, and stays there; with `byte_rate` the buffers carry durations, so the
// queue has a time level too.
void hold_rtp_queue(HookHarness& h, int buffers, int size, int byte_rate = 0);

// A flow snapshot in its JSON form: the fields given, every other one 0.
json::Value flow_snapshot(const json::Value& given);

// A config in its JSON form with every optional field absent but the source.
json::Value sample_config();

}  // namespace velmora::native_webrtc::testing
