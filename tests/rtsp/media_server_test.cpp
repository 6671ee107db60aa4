#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "fakes/loopback_listener.h"
#include "fakes/rtsp_host.h"
#include "fakes/temp_folder.h"
#include "records/app_paths.h"
#include "rtsp/log_forwarder.h"
#include "rtsp/media_server.h"
#include "rtsp/media_server_config.h"

namespace velmora::rtsp {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

constexpr const char* kIni = "[api]\nport=39345\nsecret=4f0e8a2d-96c1-4b7e-8d53-e1a6c70b9f42\n\n"
                             "[rtsp]\nport=8554\n";

std::string read(const fs::path& path) {
  return paths::read_file(path).value_or("<unreadable>");
}

TEST(MediaServerConfigTest, SecretWrittenIntoTheApiSection) {
  const struct {
    const char* name;
    std::string ini;
    std::string out;
    const char* secret = "NEW";
  } cases[] = {
      {"replaced", "[api]\nport=1\nsecret=old\n[rtsp]\nport=2\n",
       "[api]\nport=1\nsecret=NEW\n[rtsp]\nport=2\n"},
      {"spaced key, CR LF kept", "[api]\r\n secret = old\r\n", "[api]\r\nsecret=NEW\r\n"},
      {"other sections untouched", "[rtsp]\nsecret=x\n[api]\nsecret=y\n",
       "[rtsp]\nsecret=x\n[api]\nsecret=NEW\n"},
      {"missing in the section", "[api]\nport=1\n[rtsp]\nport=2\n",
       "[api]\nport=1\nsecret=NEW\n[rtsp]\nport=2\n"},
      {"missing at the end", "[api]\nport=1", "[api]\nport=1\nsecret=NEW\n"},
      {"no api section", "[rtsp]\nport=2\n", "[rtsp]\nport=2\n[api]\nsecret=NEW\n"},
      {"empty file", "", "[api]\nsecret=NEW\n"},
      {"every secret line of the section", "[api]\nsecret=a\nsecret=b\n",
       "[api]\nsecret=NEW\nsecret=NEW\n"},
      {"same secret keeps every byte", kIni, kIni, "4f0e8a2d-96c1-4b7e-8d53-e1a6c70b9f42"},
  };

  for (const auto& c : cases) {
    EXPECT_EQ(with_api_secret(c.ini, c.secret), c.out) << c.name;
  }
}

class MediaServerRuntimeTest : public ::testing::Test {
protected:
  velmora::testing::TempFolder resources_;
  velmora::testing::TempFolder data_;
  velmora::testing::TestRtspHost t_{resources_.path(), data_.path()};
};

TEST_F(MediaServerRuntimeTest, PreparesTheFolderAndCopiesTheConfigEachTime) {
  resources_.write("zlmediakit.ini", kIni);
  t_.host.media_server_secret = "4f0e8a2d-96c1-4b7e-8d53-e1a6c70b9f42";
  auto first = prepare_media_server_runtime_dir(t_.host);
  ASSERT_TRUE(first) << first.error();
  const fs::path runtime = data_.path() / "rtsp-server";
  EXPECT_EQ(first->runtime_dir, runtime);
  EXPECT_EQ(first->config_path, runtime / "config.ini");
  EXPECT_EQ(first->log_dir, runtime / "log");
  EXPECT_TRUE(fs::is_directory(runtime / "log"));
  EXPECT_TRUE(fs::is_directory(runtime / "www" / "snap"));

  // Edits and log files: the config goes back to the resource, the logs stay.
  data_.write("rtsp-server/config.ini", "edited");
  data_.write("rtsp-server/log/old.log", "x");
  auto second = prepare_media_server_runtime_dir(t_.host);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read(runtime / "config.ini"), kIni);
  EXPECT_TRUE(fs::exists(runtime / "log" / "old.log"));
  // It holds the API secret: nobody else may read it.
  EXPECT_EQ(fs::status(runtime / "config.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  t_.host.media_server_secret = "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5";
  ASSERT_TRUE(prepare_media_server_runtime_dir(t_.host));
  EXPECT_EQ(read(runtime / "config.ini"), "[api]\nport=39345\nsecret=0c1d2e3f-4a5b-4c6d-8e7f-"
                                          "8091a2b3c4d5\n\n[rtsp]\nport=8554\n");
}

TEST_F(MediaServerRuntimeTest, ProjectFolderIsTheSecondChoice) {
  velmora::testing::TempFolder project;
  project.write("zlmediakit.ini", "[api]\nsecret=p\n");
  t_.host.paths.project_dir = project.path();
  auto plan = plan_media_server_launch(t_.host);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(read(data_.path() / "rtsp-server" / "config.ini"),
            "[api]\nsecret=" + t_.host.media_server_secret + "\n");
  // A resource file wins over it.
  resources_.write("zlmediakit.ini", "[api]\nsecret=r\n[x]\n");
  ASSERT_TRUE(plan_media_server_launch(t_.host));
  EXPECT_EQ(read(data_.path() / "rtsp-server" / "config.ini"),
            "[api]\nsecret=" + t_.host.media_server_secret + "\n[x]\n");
}

TEST_F(MediaServerRuntimeTest, FailuresNameTheirPathsAndCreateNothing) {
  velmora::testing::TempFolder project;
  t_.host.paths.project_dir = project.path();
  auto missing = plan_media_server_launch(t_.host);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "ZLMediaKit config not found at " +
                                 (resources_.path() / "zlmediakit.ini").string() + " or " +
                                 (project.path() / "zlmediakit.ini").string());
  EXPECT_FALSE(fs::exists(data_.path() / "rtsp-server"));

  resources_.write("zlmediakit.ini", kIni);
  t_.host.paths.resource_dir = []() -> PathResult {
    return std::unexpected("no folder");
  };
  EXPECT_EQ(plan_media_server_launch(t_.host).error(),
            "Failed to resolve zlmediakit config path: no folder");

  t_.host.paths.resource_dir = [r = resources_.path()]() -> PathResult {
    return r;
  };
  t_.host.paths.app_data_dir = []() -> PathResult {
    return std::unexpected("no home");
  };
  EXPECT_EQ(plan_media_server_launch(t_.host).error(), "Failed to resolve app data dir: no home");

  // The data folder is a file: the log folder cannot be made.
  const fs::path blocked = data_.write("blocked", "");
  t_.host.paths.app_data_dir = [blocked]() -> PathResult {
    return blocked;
  };
  auto log_failure = plan_media_server_launch(t_.host);
  ASSERT_FALSE(log_failure);
  EXPECT_TRUE(log_failure.error().starts_with("Failed to create ZLMediaKit log dir " +
                                              (blocked / "rtsp-server" / "log").string() + ": "))
      << log_failure.error();

  // config.ini is a folder: the copy fails.
  t_.host.paths.app_data_dir = [d = data_.path()]() -> PathResult {
    return d;
  };
  fs::create_directories(data_.path() / "rtsp-server" / "config.ini");
  auto copy_failure = plan_media_server_launch(t_.host);
  ASSERT_FALSE(copy_failure);
  EXPECT_TRUE(copy_failure.error().starts_with(
      "Failed to copy ZLMediaKit config from " + (resources_.path() / "zlmediakit.ini").string() +
      " to " + (data_.path() / "rtsp-server" / "config.ini").string() + ": "))
      << copy_failure.error();
}

TEST(MediaServerArgsTest, EightArgumentsInOrder) {
  MediaServerRuntime runtime{"/d/rtsp-server", "/d/rtsp-server/config.ini", "/d/rtsp-server/log"};
  EXPECT_EQ(build_media_server_args(runtime),
            (std::vector<std::string>{"-c", "/d/rtsp-server/config.ini", "--log-dir",
                                      "/d/rtsp-server/log", "-l", "0", "-m", "3"}));
}

// A runtime (two workers) and a blocking pool for the asynchronous steps.
class RuntimeFixture : public ::testing::Test {
protected:
  RuntimeFixture() {
    t_.host.io = &io_;
    t_.host.blocking = &pool_;
    for (int i = 0; i < 2; ++i) {
      workers_.emplace_back([this] { io_.run(); });
    }
  }

  ~RuntimeFixture() override {
    work_.reset();
    for (auto& w : workers_) {
      w.join();
    }
    pool_.join();
  }

  std::expected<void, std::string> wait_listener(std::uint16_t port) {
    return asio::co_spawn(io_, wait_for_media_server_listener(t_.host, port), asio::use_future)
        .get();
  }

  velmora::testing::TempFolder resources_;
  velmora::testing::TempFolder data_;
  velmora::testing::TestRtspHost t_{resources_.path(), data_.path()};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::thread_pool pool_{2};
  std::vector<std::thread> workers_;
};

TEST_F(RuntimeFixture, ListenerWait) {
  auto open = velmora::testing::listen_on_loopback();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_listener(static_cast<std::uint16_t>(open.port)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  const int port = open.port;
  ::close(open.fd);
  const auto before = std::chrono::steady_clock::now();
  auto closed = wait_listener(static_cast<std::uint16_t>(port));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(),
            "ZLMediaKit did not open RTSP listener on port " + std::to_string(port));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2000));
}

// The forwarded lines so far.
std::vector<std::string> lines_of(const velmora::testing::RecordedEvents& events) {
  std::vector<std::string> out;
  for (auto& payload : events.named("ffmpeg-log")) {
    out.push_back(payload.get<std::string>());
  }
  return out;
}

bool has_exit_line(const std::vector<std::pair<std::string, json::Value>>& events) {
  for (auto& [name, payload] : events) {
    if (payload.is_string() &&
        payload.get<std::string>().find("Process terminated") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Whether a live (not zombie) process of `group` is left.
bool group_has_live_member(pid_t group) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    auto stat = paths::read_file(entry.path() / "stat");
    if (!stat) {
      continue;
    }
    // "pid (comm) state ppid pgrp ...": comm may hold spaces, so read after the last ')'.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    char state = 0;
    int ppid = 0;
    int pgrp = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
        pgrp == group && state != 'Z' && state != 'X') {
      return true;
    }
  }
  return false;
}

// SIGKILL reaches the group's helpers a moment after the stop returns.
bool group_gone(pid_t group) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (group_has_live_member(group)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class FakeMediaServerTest : public RuntimeFixture {
protected:
  // A MediaServer script; started from the prepared folder with the forwarder attached.
  ChildProgramPtr start_fake(const std::string& body) {
    resources_.write("zlmediakit.ini", kIni);
    auto program = resources_.write("MediaServer", "#!/bin/sh\n" + body);
    fs::permissions(program, fs::perms::owner_all);
    auto plan = plan_media_server_launch(t_.host);
    EXPECT_TRUE(plan) << plan.error();
    auto started = start_media_server(t_.host, *plan);
    EXPECT_TRUE(started) << started.error();
    auto child = started->program;
    spawn_log_forwarder(t_.host, std::move(started->output), "ffmpeg-log", "RTSP ZLMediaKit");
    return child;
  }
};

TEST_F(FakeMediaServerTest, RunsInItsFolderWithItsArgumentsAndEndsOnTerm) {
  auto child = start_fake("trap 'echo got TERM; exit 3' TERM\n"
                          "echo \"args: $*\"\necho \"cwd: $(pwd)\"\n"
                          "echo \"GET /index/api/getMediaList?secret=abc\" >&2\n"
                          "echo ready\n"
                          "while :; do sleep 0.05; done\n");
  ASSERT_TRUE(t_.events->wait_until([](auto& events) {
    for (auto& [n, p] : events) {
      if (p == "[RTSP ZLMediaKit STDOUT] ready") {
        return true;
      }
    }
    return false;
  }));
  const fs::path runtime = data_.path() / "rtsp-server";
  const auto status = stop_child_program(child);
  EXPECT_EQ(status.code, 3);
  EXPECT_TRUE(group_gone(static_cast<pid_t>(child->pid())));
  ASSERT_TRUE(t_.events->wait_until(has_exit_line));
  auto lines = lines_of(*t_.events);
  const std::string args = "[RTSP ZLMediaKit STDOUT] args: -c " +
                           (runtime / "config.ini").string() + " --log-dir " +
                           (runtime / "log").string() + " -l 0 -m 3";
  // Each stream keeps its order; the two interleave freely.
  std::vector<std::string> out_lines;
  for (const auto& line : lines) {
    if (line.starts_with("[RTSP ZLMediaKit STDOUT] ")) {
      out_lines.push_back(line);
    }
  }
  EXPECT_EQ(out_lines, (std::vector<std::string>{
                           args, "[RTSP ZLMediaKit STDOUT] cwd: " + runtime.string(),
                           "[RTSP ZLMediaKit STDOUT] ready", "[RTSP ZLMediaKit STDOUT] got TERM"}));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[RTSP ZLMediaKit] GET /index/api/getMediaList?secret=***"),
            lines.end());
  EXPECT_EQ(lines.back(), "[RTSP ZLMediaKit EXIT] Process terminated with code Some(3)");
  // Forwarded lines are not kept in the session's history.
  EXPECT_TRUE((**t_.state.recent_logs.lock()).empty());
}

TEST_F(FakeMediaServerTest, OneThatIgnoresTermIsKilledWithItsGroup) {
  auto child = start_fake("trap '' TERM\n(trap '' TERM; while :; do sleep 0.05; done) &\n"
                          "echo ready\nwhile :; do sleep 0.05; done\n");
  ASSERT_TRUE(t_.events->wait_until([](auto& events) { return !events.empty(); }));
  const auto before = std::chrono::steady_clock::now();
  const auto status = stop_child_program(child);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1900));
  EXPECT_FALSE(status.code.has_value());
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_TRUE(group_gone(static_cast<pid_t>(child->pid())));
  ASSERT_TRUE(t_.events->wait_until(has_exit_line));
  EXPECT_EQ(lines_of(*t_.events).back(),
            "[RTSP ZLMediaKit EXIT] Process terminated with code None");
}

TEST_F(FakeMediaServerTest, OneThatAlreadyEndedCountsAsEnded) {
  auto child = start_fake("echo bye\nexit 7\n");
  ASSERT_TRUE(t_.events->wait_until(has_exit_line));
  EXPECT_EQ(
      lines_of(*t_.events),
      (std::vector<std::string>{"[RTSP ZLMediaKit STDOUT] bye",
                                "[RTSP ZLMediaKit EXIT] Process terminated with code Some(7)"}));
  EXPECT_EQ(stop_child_program(child).code, 7);
  EXPECT_EQ(stop_child_program(child).code, 7);
}

TEST_F(FakeMediaServerTest, MissingProgramFailsTheStart) {
  resources_.write("zlmediakit.ini", kIni);
  auto plan = plan_media_server_launch(t_.host);
  ASSERT_TRUE(plan);
  auto started = start_media_server(t_.host, *plan);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("MediaServer sidecar not found at " +
                                          (resources_.path() / "MediaServer").string()))
      << started.error();
}

TEST(ChildProgramFolderTest, FfmpegFallsBackToPath) {
  velmora::testing::TempFolder dir;
  RtspPaths paths;
  paths.child_program_dir = [d = dir.path()]() -> PathResult {
    return d;
  };
  EXPECT_EQ(ffmpeg_program(paths), "ffmpeg");
  auto bundled = dir.write("ffmpeg", "#!/bin/sh\n");
  fs::permissions(bundled, fs::perms::owner_all);
  EXPECT_EQ(ffmpeg_program(paths), bundled.string());
}

}  // namespace
}  // namespace velmora::rtsp
