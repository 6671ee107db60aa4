#include "tests/native_webrtc/hook_harness.h"

#include <unistd.h>

namespace velmora::native_webrtc::testing {

HookHarness::HookHarness(const std::filesystem::path& program,
                         std::vector<std::string> flags,
                         std::vector<std::string> launcher) {
  std::string templ = (std::filesystem::temp_directory_path() / "velmora-nw-hooks-XXXXXX").string();
  dir_ = ::mkdtemp(templ.data());
  std::filesystem::create_directories(dir_ / "tmp");
  std::vector<std::string> args{"--stdio", "--data-dir", dir_.string()};
  args.insert(args.end(), flags.begin(), flags.end());
  // The child inherits TMPDIR at its start; this process keeps its own.
  const char* old = std::getenv("TMPDIR");
  std::string kept = old != nullptr ? old : "";
  ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  process_ = std::make_unique<harness::testing::HarnessProcess>(
      program, args, (dir_ / "stderr.txt").string(), launcher);
  if (old != nullptr) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

HookHarness::~HookHarness() {
  process_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

json::Value HookHarness::call(const std::string& cmd, json::Value args) {
  int id = ++next_id_;
  process_->write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", args}}));
  for (;;) {
    auto line = process_->read_line(std::chrono::seconds(30));
    if (!line) {
      ADD_FAILURE() << "no answer to " << cmd;
      return {{"ok", false}, {"error", "no answer"}};
    }
    auto value = json::parse(*line);
    if (!value) {
      continue;
    }
    if (value->contains("event")) {
      events_.push_back(*value);
    } else if ((*value)["id"] == id) {
      return *value;
    }
  }
}

json::Value HookHarness::ok(const std::string& cmd, json::Value args) {
  auto answer = call(cmd, std::move(args));
  EXPECT_TRUE(answer["ok"].get<bool>()) << cmd << ": " << answer.dump();
  return answer.value("result", json::Value());
}

json::Value HookHarness::fn(const std::string& name, json::Value args) {
  return call("test_native_call", {{"fn", name}, {"args", std::move(args)}});
}

json::Value HookHarness::fn_ok(const std::string& name, json::Value args) {
  return ok("test_native_call", {{"fn", name}, {"args", std::move(args)}});
}

std::string HookHarness::snapshot_text() {
  auto path = dir_ / "snapshot.json";
  fn_ok("build_debug_snapshot", {path.string()});
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

json::Value HookHarness::snapshot() {
  auto value = json::parse(snapshot_text());
  EXPECT_TRUE(value.has_value());
  return value ? *value : json::Value();
}

json::Value HookHarness::events_of(const std::string& stage) {
  json::Value found = json::Value::array();
  auto record = snapshot();
  for (const auto& event : record["recent_events"]) {
    if (event["stage"] == stage) {
      found.push_back(event);
    }
  }
  return found;
}

json::Value HookHarness::wait_event(const std::string& name, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if ((*it)["event"] == name) {
        auto payload = (*it)["payload"];
        events_.erase(it);
        return payload;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = left.count() > 0 ? process_->read_line(left) : std::nullopt;
    if (!line) {
      ADD_FAILURE() << "no event " << name;
      return nullptr;
    }
    if (auto value = json::parse(*line); value && value->contains("event")) {
      events_.push_back(*value);
    }
  }
}

std::optional<json::Value> HookHarness::next_event(std::chrono::milliseconds timeout) {
  if (!events_.empty()) {
    auto first = events_.front();
    events_.erase(events_.begin());
    return first;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = process_->read_line(std::max(left, std::chrono::milliseconds(0)));
    if (!line) {
      return std::nullopt;
    }
    if (auto value = json::parse(*line); value && value->contains("event")) {
      return *value;
    }
  }
}

std::size_t HookHarness::count_events(const std::string& name) const {
  return count_events(name, [](const json::Value&) { return true; });
}

std::size_t
HookHarness::count_events(const std::string& name,
                          const std::function<bool(const json::Value&)>& counted) const {
  std::size_t n = 0;
  for (const auto& e : events_) {
    n += e["event"] == name && counted(e["payload"]) ? 1 : 0;
  }
  return n;
}

void hold_rtp_queue(HookHarness& h, int buffers, int size, int byte_rate) {
  std::string launch =
      "fakesrc sizetype=fixed filltype=zero sizemax=" + std::to_string(size) +
      (byte_rate > 0 ? " datarate=" + std::to_string(byte_rate) : "") +
      " ! queue name=rtp_output_queue max-size-buffers=" + std::to_string(buffers) +
      " max-size-bytes=0 max-size-time=0 ! fakesink";
  h.ok("test_native_pipeline", {{"launch", launch}, {"state", "ready"}});
  h.fn_ok("test_watch_pad", {"rtp_output_queue", "sink"});
  h.ok("test_native_pipeline", {{"state", "paused"}});
  // One buffer sits in the sink; once buffers + 2 have arrived the last one waits for room.
  auto seen = h.fn_ok("test_wait_pad", {"rtp_output_queue", "sink", buffers + 2, 20000});
  ASSERT_GE(seen["buffers"].get<int>(), buffers + 2);
  ASSERT_EQ(h.fn_ok("read_numeric_property", {"rtp_output_queue", "current-level-buffers"}),
            buffers);
}

json::Value flow_snapshot(const json::Value& given) {
  json::Value snapshot{{"preenc_frames", 0},     {"preenc_bytes", 0},       {"encoded_frames", 0},
                       {"encoded_bytes", 0},     {"rtp_buffers", 0},        {"rtp_bytes", 0},
                       {"last_preenc_at_ms", 0}, {"last_encoded_at_ms", 0}, {"last_rtp_at_ms", 0},
                       {"captured_at_ms", 0}};
  snapshot.update(given);
  return snapshot;
}

json::Value sample_config() {
  return {{"device_id", "tv-1"},
          {"source_id", "monitor-0"},
          {"source_width", nullptr},
          {"source_height", nullptr},
          {"width", 1280},
          {"height", 720},
          {"framerate", 30},
          {"bitrate_kbps", 4000},
          {"audio_enabled", false},
          {"monitor_index", 0},
          {"monitor_handle", nullptr},
          {"fit_mode", "contain"},
          {"mode", nullptr},
          {"preferred_encoder", "x264enc"},
          {"content_hint", nullptr},
          {"capture_backend", nullptr},
          {"capture_api", nullptr},
          {"compatibility_strategy", nullptr}};
}

}  // namespace velmora::native_webrtc::testing
