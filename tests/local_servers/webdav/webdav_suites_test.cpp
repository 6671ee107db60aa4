// The WebDAV server against real clients on loopback: litmus's suites (with and without Basic
// credentials, beside `rclone serve webdav` for comparison) and rclone copying a tree both ways.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "fakes/file_text.h"
#include "litmus_summary.h"
#include "support/await_state.h"
#include "test_server.h"

namespace velmora::webdav {
namespace {

using velmora::testing::write_file;

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestServer;

using SuiteResult = testing::LitmusSummary;

SuiteResult
run_litmus(const std::string& url, std::vector<std::string> credentials, const fs::path& scratch) {
  base::ProcessSpec launch;
  launch.argv = {"litmus", "-k", url};
  launch.argv.insert(launch.argv.end(), credentials.begin(), credentials.end());
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  // litmus writes its debug.log into the working folder: the scratch folder, not the tree.
  const fs::path before = fs::current_path();
  fs::current_path(scratch);
  auto finished = base::run(launch, std::chrono::minutes(3));
  fs::current_path(before);
  if (!finished) {
    ADD_FAILURE() << finished.error();
    return {};
  }
  SuiteResult result = testing::parse_litmus(finished->out);
  EXPECT_GT(result.run, 0) << finished->out << finished->err;
  return result;
}

// `rclone serve webdav` on a port the system picks, read back from its log.
class RcloneServer {
public:
  explicit RcloneServer(const fs::path& root, const fs::path& scratch) {
    const fs::path log = scratch / "rclone-serve.log";
    base::ProcessSpec launch;
    launch.argv = {
        "rclone",      "serve",      "webdav",     "--addr",   "127.0.0.1:0",
        root.string(), "--log-file", log.string(), "--config", (scratch / "rclone.conf").string()};
    auto process = base::Process::spawn(launch);
    if (!process) {
      ADD_FAILURE() << process.error();
      return;
    }
    process_.emplace(std::move(*process));
    const std::regex started(R"(started on (http://127\.0\.0\.1:\d+/))");
    const bool listening = velmora::testing::await_state([&] {
      std::ifstream in(log);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      std::smatch match;
      if (std::regex_search(text, match, started)) {
        url_ = match[1];
        return true;
      }
      return false;
    });
    EXPECT_TRUE(listening) << "rclone serve webdav did not start";
  }

  ~RcloneServer() {
    if (process_) {
      process_->stop(std::chrono::seconds(2));
    }
  }

  const std::string& url() const { return url_; }

private:
  std::optional<base::Process> process_;
  std::string url_;
};

std::string describe(const SuiteResult& result) {
  std::string text = std::to_string(result.passed) + " of " + std::to_string(result.run);
  for (const std::string& name : result.failed) {
    text += " " + name;
  }
  return text;
}

// No locking is offered, so OPTIONS names compliance class 1 only and litmus leaves its locking
// tests out: nothing may fail.
const std::set<std::string> kDesignFailures = {};

TEST(WebdavSuites, LitmusFailsOnlyWhereTheDesignSaysBesideRclone) {
  TempDir scratch;

  struct Run {
    std::string name;
    std::optional<std::string> user;
    std::optional<std::string> password;
  };

  const std::vector<Run> runs = {{"open", std::nullopt, std::nullopt},
                                 {"credentials", "anna", "s3cret"}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    TempDir root;
    auto server =
        TestServer::start({.root = root.path(), .user = run.user, .password = run.password});
    ASSERT_TRUE(server) << server.error();
    std::vector<std::string> credentials;
    if (run.user) {
      credentials = {*run.user, *run.password};
    }
    const SuiteResult ours = run_litmus((*server)->url("/"), credentials, scratch.path());
    std::cout << "litmus against this server (" << run.name << "): " << describe(ours) << "\n";
    ::testing::Test::RecordProperty("litmus_" + run.name, describe(ours));
    EXPECT_EQ(ours.failed, kDesignFailures);
    EXPECT_EQ(ours.run - ours.passed, static_cast<int>(ours.failed.size()));
  }
  TempDir rclone_root;
  RcloneServer rclone(rclone_root.path(), scratch.path());
  ASSERT_FALSE(rclone.url().empty());
  const SuiteResult theirs = run_litmus(rclone.url(), {}, scratch.path());
  std::cout << "litmus against rclone serve webdav: " << describe(theirs) << "\n";
  ::testing::Test::RecordProperty("litmus_rclone", describe(theirs));
  EXPECT_GT(theirs.passed, 0);
}

base::Finished rclone(std::vector<std::string> args, const fs::path& scratch) {
  base::ProcessSpec launch;
  launch.argv = {"rclone", "--config", (scratch / "rclone.conf").string()};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  auto finished = base::run(launch, std::chrono::minutes(2));
  if (!finished) {
    ADD_FAILURE() << finished.error();
    return {};
  }
  return *finished;
}

TEST(WebdavSuites, RcloneCopiesAwkwardNamesUpAndBack) {
  TempDir root;
  TempDir source;
  TempDir back;
  TempDir scratch;
  const std::vector<std::string> names = {
      "plain.txt",           "with blank.txt",
      "hash#tag.txt",        "per%cent.txt",
      "what?.txt",           "ünïcødé.txt",
      "日本語/ファイル.txt", "dir with blank/a#b%c?d.txt",
      "emoji 🎬/clip.mp4",    "nested/deeper/ß.bin",
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    write_file(source.path() / names[i],
               "content " + std::to_string(i) + std::string(i * 977, 'z'));
  }
  auto server = TestServer::start({.root = root.path(), .user = "anna", .password = "s3cret"});
  ASSERT_TRUE(server) << server.error();
  const base::Finished obscured = rclone({"obscure", "s3cret"}, scratch.path());
  std::string password = obscured.out;
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
    password.pop_back();
  }
  const std::string remote = ":webdav,url='" + (*server)->url("/") + "',vendor=other,user=anna," +
                             "pass='" + password + "':shared";
  const base::Finished up = rclone({"copy", source.path().string(), remote}, scratch.path());
  ASSERT_EQ(up.status.shell_code(), 0) << up.err;
  for (const std::string& name : names) {
    EXPECT_TRUE(fs::exists(root.path() / "shared" / fs::path(name))) << name;
  }
  const base::Finished down = rclone({"copy", remote, back.path().string()}, scratch.path());
  ASSERT_EQ(down.status.shell_code(), 0) << down.err;
  const base::Finished against_server =
      rclone({"check", source.path().string(), remote}, scratch.path());
  EXPECT_EQ(against_server.status.shell_code(), 0) << against_server.err;
  const base::Finished round_trip =
      rclone({"check", source.path().string(), back.path().string()}, scratch.path());
  EXPECT_EQ(round_trip.status.shell_code(), 0) << round_trip.err;
}

}  // namespace
}  // namespace velmora::webdav
