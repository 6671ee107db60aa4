// Test helper: a network namespace of the test's own with fake Android televisions
// (fake_android_tv.py) and the harness in it, which runs Debian's adb through a wrapper that logs
// every argument list. adb's server (port 5037) and its emulator probes stay in the namespace;
// HOME is the harness's data folder, so adb's keys land there too.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "fakes/temp_folder.h"
#include "records/json/value.h"
#include "support/netns.h"

namespace velmora::harness::testing {
class HarnessProcess;
}  // namespace velmora::harness::testing

namespace velmora::testing {

struct FakeTvOptions {
  std::string mode{"normal"};  // "silent", "unauthorized"
  // Shell commands' answers: {"<command>": {"stdout","stderr","exit","silent"}}.
  json::Value fixtures = json::Value::object();
  std::optional<std::filesystem::path> screen{};  // the PNG screencap writes
  std::string listen{"127.0.0.1:0"};
};

class FakeTv {
public:
  FakeTv(base::Process process, std::string target, std::filesystem::path dir)
      : process_(std::move(process)), target_(std::move(target)), dir_(std::move(dir)) {}

  // "<address>:<port>", as adb connects to it.
  const std::string& target() const { return target_; }

  // A file of the television's, by its path there.
  std::filesystem::path remote(const std::string& path) const { return dir_ / "root" / path; }

  // The installed packages in order.
  std::filesystem::path installed(int n) const {
    return dir_ / "root" / "installed" / (std::to_string(n) + ".apk");
  }

  // Every service string adb opened, in order.
  std::vector<std::string> services() const;

  // Those of the shell, as the television's shell got the command line.
  std::vector<std::string> shell_commands() const;

private:
  base::Process process_;
  std::string target_;
  std::filesystem::path dir_;
};

class TvWorld {
public:
  // Fails with `not_permitted` set where the machine refuses namespaces.
  static std::expected<std::unique_ptr<TvWorld>, NetnsFailure> create();

  TvWorld(const TvWorld&) = delete;
  TvWorld& operator=(const TvWorld&) = delete;
  ~TvWorld();

  FakeTv& add_tv(const FakeTvOptions& options = {});

  // The harness with --resource-dir holding the logging adb wrapper; started on first call.
  json::Value call(const std::string& cmd, json::Value args = json::Value::object());

  // Sends a call without waiting for its answer.
  void send(const std::string& cmd, json::Value args = json::Value::object());

  // Polls `done` until it holds (a minute at most, for a test whose state never comes): for what
  // the television and the back end's own tasks do, which nothing reports.
  static bool eventually(const std::function<bool()>& done);

  // "ok: <result>" or "error: <text>", strings unquoted.
  std::string text(const std::string& cmd, json::Value args = json::Value::object());

  // The argument lists the wrapper saw, in order.
  std::vector<std::vector<std::string>> adb_runs() const;

  // Replaces the adb wrapper with a script of the test's (a stand-in for rows real adb cannot
  // give); the harness finds it at its next adb run.
  void replace_adb(const std::string& script) const;

  // Runs adb in the namespace as the harness does (same HOME), to its end.
  base::Finished run_adb(const std::vector<std::string>& args) const;

  const Netns& netns() const { return *netns_; }

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // The harness's TMPDIR.
  const std::filesystem::path& tmp_dir() const { return tmp_dir_; }

  // The back end's standard output and error.
  std::string printed() const;

  // Every log file the harness wrote so far.
  std::string log_text() const;

private:
  explicit TvWorld(Netns netns);
  void start_harness();

  std::optional<Netns> netns_;
  TempFolder dir_;
  std::filesystem::path data_dir_;
  std::filesystem::path resource_dir_;
  std::filesystem::path tmp_dir_;
  std::vector<std::unique_ptr<FakeTv>> tvs_;
  std::unique_ptr<harness::testing::HarnessProcess> harness_;
  int next_id_ = 0;
};

}  // namespace velmora::testing

// A TvWorld, or the test skipped where namespaces cannot be made.
#define MAKE_TV_WORLD(var)                                                                         \
  auto var##_made = ::velmora::testing::TvWorld::create();                                         \
  if (!var##_made && var##_made.error().not_permitted) {                                           \
    GTEST_SKIP() << "network namespaces cannot be made here: " << var##_made.error().text;         \
  }                                                                                                \
  ASSERT_TRUE(var##_made) << var##_made.error().text;                                              \
  ::velmora::testing::TvWorld& var = **var##_made
