// Test helper: the harness (and so the media server on its fixed ports) in a network namespace
// of the test's own, with the host's graphics answers from a file; it sends commands and keeps
// the answers and events it reads.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/process.h"
#include "fakes/build_dir.h"
#include "records/json/value.h"
#include "support/netns.h"
#include "tests/harness/harness_process.h"

namespace velmora::rtsp::testing {

using namespace std::chrono_literals;
using velmora::testing::Netns;

struct Answer {
  bool ok = false;
  json::Value value;  // result or error text
};

// One GStreamer registry for every harness and media server these tests start (each a copy),
// scanned once before the first of them: each test's fresh data folder would otherwise give each
// child a cold scan of every plugin, which on a loaded machine outlasts the media server's
// two-second listener wait. Empty when the scan could not be run (the children then scan for
// themselves).
inline const std::string& warm_gst_registry() {
  static const std::string path = [] {
    const auto file = velmora::testing::build_dir() / "tests/rtsp/gst-registry-shared.bin";
    base::ProcessSpec scan;
    scan.argv = {"gst-inspect-1.0", "coreelements"};
    // The plug-in folders the application sets for Debian's runtime: a registry scanned with
    // GStreamer's default ones differs, so the harness and its media server would rewrite it,
    // and each child of the other kind would scan again.
    const std::string plugins = "/usr/lib/x86_64-linux-gnu/gstreamer-1.0";
    scan.env = {{"GST_REGISTRY_1_0", file.string()},
                {"GST_PLUGIN_PATH", plugins},
                {"GST_PLUGIN_PATH_1_0", plugins},
                {"GST_PLUGIN_SYSTEM_PATH", plugins},
                {"GST_PLUGIN_SYSTEM_PATH_1_0", plugins}};
    scan.stdout_mode = base::Stdio::null;
    scan.stderr_mode = base::Stdio::null;
    auto done = base::run(scan, std::chrono::minutes(5));
    return done && done->status.shell_code() == 0 ? file.string() : std::string();
  }();
  return path;
}

class MirroringHarness {
public:
  // Fails the calling test (fatal) when the namespace or the harness cannot be made. An `env`
  // entry with an empty value unsets that variable; one naming GST_REGISTRY_1_0 replaces the
  // shared registry (empty: none at all, as on a fresh installation).
  static std::unique_ptr<MirroringHarness>
  start(const char* host_answers,
        std::vector<std::pair<std::string, std::string>> env = {},
        const std::vector<std::string>& extra_args = {}) {
    auto made = std::unique_ptr<MirroringHarness>(new MirroringHarness());
    auto ns = Netns::create(velmora::testing::unique_netns_name("vrtsp"));
    if (!ns) {
      made->skip_reason_ = ns.error().not_permitted ? ns.error().text : "";
      made->error_ = ns.error().text;
      return made;
    }
    made->ns_ = std::make_unique<Netns>(std::move(*ns));
    if (auto up = velmora::testing::run_ip({"-n", made->ns_->name(), "link", "set", "lo", "up"});
        !up) {
      made->error_ = up.error().text;
      return made;
    }
    std::string templ = (std::filesystem::temp_directory_path() / "velmora-rtsp-XXXXXX").string();
    made->dir_ = ::mkdtemp(templ.data());
    std::ofstream(made->dir_ / "host.json") << host_answers;
    std::vector<std::string> args{"--stdio",
                                  "--data-dir",
                                  made->dir_.string(),
                                  "--resource-dir",
                                  (velmora::testing::build_dir() / "src/bin/mediaserver").string(),
                                  "--host-answers",
                                  (made->dir_ / "host.json").string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    const bool names_registry = std::any_of(env.begin(), env.end(), [](const auto& entry) {
      return entry.first == "GST_REGISTRY_1_0";
    });
    // A copy of its own: plug-ins that depend on HOME (each harness has its own) are rescanned
    // and the file rewritten, which in a shared file would make a concurrent test's media
    // server rescan them.
    std::error_code copied;
    const auto registry = made->dir_ / "gst-registry.bin";
    if (!names_registry && !warm_gst_registry().empty() &&
        std::filesystem::copy_file(warm_gst_registry(), registry, copied)) {
      env.emplace_back("GST_REGISTRY_1_0", registry.string());
    }
    env.emplace_back("VELMORA_TEST_GST_REGISTRY", "");  // this one or none, never the run's
    std::vector<std::string> launcher;
    if (!env.empty()) {
      launcher.push_back("env");
      for (const auto& [name, value] : env) {  // env's options before its assignments
        if (value.empty()) {
          launcher.insert(launcher.end(), {"-u", name});
        }
      }
      for (const auto& [name, value] : env) {
        if (!value.empty()) {
          launcher.push_back(name + "=" + value);
        }
      }
    }
    auto inside = made->ns_->run_inside([&] {
      made->harness_ = std::make_unique<harness::testing::HarnessProcess>(
          args, (made->dir_ / "stderr.txt").string(), launcher);
    });
    if (!inside || !made->harness_->started()) {
      made->error_ = inside ? "harness did not start" : inside.error();
    }
    return made;
  }

  ~MirroringHarness() {
    harness_.reset();
    std::error_code ec;
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_, ec);
    }
  }

  const std::string& error() const { return error_; }

  const std::string& skip_reason() const { return skip_reason_; }

  const std::filesystem::path& dir() const { return dir_; }

  const Netns& netns() const { return *ns_; }

  pid_t pid() const { return harness_->pid(); }

  void send(int id, const std::string& cmd, const json::Value& args) {
    harness_->write_line(json::Value{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  }

  // Reads until the answer of `id`, keeping the events seen on the way.
  std::optional<Answer> answer(int id, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto it = pending_.find(id); it != pending_.end()) {
        Answer a = it->second;
        pending_.erase(it);
        return a;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) {
        return std::nullopt;
      }
      if (!read_one(left)) {
        return std::nullopt;
      }
    }
  }

  struct Event {
    std::string name;
    json::Value payload;
    std::chrono::steady_clock::time_point at;
  };

  std::vector<Event> take_events() { return std::exchange(events_, {}); }

  // Reads until an event named `name` whose payload has `key` equal to `value` has been seen
  // (events reach the harness's output on their own path, so they may follow the answer).
  bool await_event(const std::string& name,
                   const std::string& key,
                   const std::string& value,
                   std::chrono::milliseconds limit = 60s) {
    return await_event_where(
        name, [&](const json::Value& p) { return p.is_object() && p.value(key, "") == value; },
        limit);
  }

  // The same for an "ffmpeg-log" line that contains `text`.
  bool await_log_line(const std::string& text, std::chrono::milliseconds limit = 60s) {
    return await_event_where(
        "ffmpeg-log",
        [&](const json::Value& p) {
          return p.is_string() && p.get<std::string>().find(text) != std::string::npos;
        },
        limit);
  }

  template <class Pred>
  bool await_event_where(const std::string& name, Pred matches, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::size_t seen = 0;;) {
      for (; seen < events_.size(); ++seen) {
        if (events_[seen].name == name && matches(events_[seen].payload)) {
          return true;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !read_one(left)) {
        return false;
      }
    }
  }

  // The children of the harness still running, by their program name.
  std::vector<std::string> child_programs() const {
    std::vector<std::string> names;
    const pid_t parent = harness_->pid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, comm, state;
      pid_t ppid = 0;
      if (stat >> pid >> comm >> state >> ppid && ppid == parent && state != "Z") {
        names.push_back(comm);
      }
    }
    return names;
  }

private:
  MirroringHarness() = default;

  // One output line into the events or the answers; false at the deadline or the end.
  bool read_one(std::chrono::milliseconds limit) {
    auto line = harness_->read_line(limit);
    if (!line) {
      return false;
    }
    auto message = json::Value::parse(*line, nullptr, false);
    if (message.contains("event")) {
      events_.push_back({message["event"].get<std::string>(), message["payload"],
                         std::chrono::steady_clock::now()});
    } else if (message.contains("id")) {
      const bool ok = message.value("ok", false);
      pending_[message["id"].get<int>()] = {ok, ok ? message["result"] : message["error"]};
    }
    return true;
  }

  std::unique_ptr<Netns> ns_;
  std::filesystem::path dir_;
  std::unique_ptr<harness::testing::HarnessProcess> harness_;
  std::map<int, Answer> pending_;
  std::vector<Event> events_;
  std::string error_;
  std::string skip_reason_;
};

#define START_HARNESS(var, ...)                                                                    \
  auto var = MirroringHarness::start(__VA_ARGS__);                                                 \
  if (!var->skip_reason().empty()) {                                                               \
    GTEST_SKIP() << "network namespaces cannot be made here: " << var->skip_reason();              \
  }                                                                                                \
  ASSERT_TRUE(var->error().empty()) << var->error()

}  // namespace velmora::rtsp::testing
