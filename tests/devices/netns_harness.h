// Test helper: the IPC harness run inside a network namespace the test made, spoken to over
// stdio.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include "fakes/log_files.h"
#include "fakes/temp_folder.h"
#include "harness/harness_process.h"
#include "records/json/value.h"
#include "support/netns.h"

namespace velmora::testing {

// The harness over stdio inside a namespace (and, with a host name, in a UTS namespace of its
// own that carries it), in a private data folder. A `prefix` ("prlimit", ...) runs before
// "ip netns exec".
class NetHarness {
public:
  explicit NetHarness(const Netns& netns,
                      std::optional<std::string> host_name = std::nullopt,
                      std::vector<std::string> prefix = {}) {
    std::vector<std::string> args{"--stdio", "--data-dir", dir_.path().string()};
    std::vector<std::string> launcher = std::move(prefix);
    launcher.insert(launcher.end(), {"ip", "netns", "exec", netns.name()});
    std::string err = (dir_.path() / "stderr.txt").string();
    if (!host_name) {
      process_ = std::make_unique<harness::testing::HarnessProcess>(args, err, launcher);
      return;
    }
    // A UTS namespace belongs to the thread that made it; the harness forked there keeps it.
    std::thread([&] {
      if (::unshare(CLONE_NEWUTS) == 0 &&
          ::sethostname(host_name->data(), host_name->size()) == 0) {
        process_ = std::make_unique<harness::testing::HarnessProcess>(args, err, launcher);
      }
    }).join();
  }

  bool started() const { return process_ && process_->started(); }

  // The whole answer {"id","ok","result"|"error"}.
  json::Value call(const std::string& cmd, json::Value args = json::Value::object()) {
    int id = ++next_id_;
    process_->write_line(json::write_compact({{"id", id}, {"cmd", cmd}, {"args", args}}));
    for (;;) {
      auto line = process_->read_line(std::chrono::seconds(60));
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd;
        return {{"ok", false}, {"error", "no answer"}};
      }
      if (auto value = json::parse(*line);
          value && !value->contains("event") && (*value)["id"] == id) {
        return *value;
      }
    }
  }

  std::string text(const std::string& cmd, json::Value args = json::Value::object()) {
    auto answer = call(cmd, std::move(args));
    auto value = answer["ok"] == true ? answer["result"] : answer["error"];
    return (answer["ok"] == true ? "" : "error: ") +
           (value.is_string() ? value.get<std::string>() : json::write_compact(value));
  }

  // The back end's standard output (the harness sends it to its standard error).
  std::string printed() const {
    std::ifstream in(dir_.path() / "stderr.txt");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Every log file the harness wrote so far; warnings reach them at once.
  std::string log_text() const { return velmora::testing::read_log_files(dir_.path()); }

private:
  TempFolder dir_;
  std::unique_ptr<harness::testing::HarnessProcess> process_;
  int next_id_ = 0;
};

}  // namespace velmora::testing
