#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/crash_dump/crash_dump.h"
#include "records/json/value.h"

namespace velmora::crash_dump {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CrashDumpTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora_crash_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }

  void TearDown() override { fs::remove_all(dir_); }

  // Runs `crash` in a child that installed the handler; answers the child's pid after
  // checking that the signal ended it.
  pid_t run_crashing_child(const std::function<void()>& before,
                           const std::function<void()>& crash,
                           int expected_signal) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("TZ", "UTC-8", 1);  // a fixed +08:00 offset
      ::tzset();
      before();
      if (!install_crash_handler({dir_, "qz-20250301_142205_123-pid1"})) {
        ::_exit(3);
      }
      crash();
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), expected_signal);
    }
    return pid;
  }

  std::vector<fs::path> stamped_dumps(pid_t pid) const {
    std::vector<fs::path> out;
    std::regex name("crash_[0-9]{8}_[0-9]{6}_pid" + std::to_string(pid) + "\\.dmp");
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (std::regex_match(e.path().filename().string(), name) && e.is_regular_file()) {
        out.push_back(e.path());
      }
    }
    return out;
  }

  void expect_note(pid_t pid) const {
    auto note = json::parse(read_all(dir_ / kNoteName));
    ASSERT_TRUE(note) << note.error();
    std::vector<std::string> keys;
    for (const auto& [k, v] : note->items()) {
      keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"captured_at", "dump_file", "pid", "session_id"}));
    EXPECT_EQ((*note)["dump_file"], (dir_ / kLatestDumpName).string());
    EXPECT_EQ((*note)["pid"], static_cast<std::uint64_t>(pid));
    EXPECT_TRUE((*note)["pid"].is_number_unsigned());
    EXPECT_EQ((*note)["session_id"], "qz-20250301_142205_123-pid1");
    std::string at = (*note)["captured_at"];
    EXPECT_TRUE(std::regex_match(
        at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+08:00)")))
        << at;
    // Written as the pretty writer would write it.
    EXPECT_EQ(read_all(dir_ / kNoteName), json::write_pretty(*note));
  }

  fs::path dir_;
};

// Through a volatile address, so the compiler cannot see the null and drop the store.
volatile std::uintptr_t g_null_address = 0;

[[gnu::noinline]] void write_through_null() {
  *reinterpret_cast<volatile int*>(g_null_address) = 42;
}

volatile bool g_keep_going = true;

[[gnu::noinline]] int recurse_forever(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (!g_keep_going) {
    return 0;
  }
  return recurse_forever(depth + 1) + pad[0];
}

TEST_F(CrashDumpTest, NullWriteLeavesBothDumpsAndTheNote) {
  pid_t pid = run_crashing_child([] {}, [] { write_through_null(); }, SIGSEGV);
  auto stamped = stamped_dumps(pid);
  ASSERT_EQ(stamped.size(), 1u);
  std::string latest = read_all(dir_ / kLatestDumpName);
  EXPECT_EQ(read_all(stamped[0]), latest);
  EXPECT_EQ(latest.rfind(std::string(kFormatMagic) + "\n", 0), 0u);
  EXPECT_NE(latest.find("\npid: " + std::to_string(pid) + "\n"), std::string::npos);
  EXPECT_NE(latest.find("\nsignal: 11 SIGSEGV\n"), std::string::npos);
  EXPECT_NE(latest.find("\nfault_address: 0x0000000000000000\n"), std::string::npos);
  EXPECT_NE(latest.find("\nsession_id: qz-20250301_142205_123-pid1\n"), std::string::npos);
#if defined(__x86_64__)
  EXPECT_TRUE(std::regex_search(latest, std::regex("\n  rip 0x[0-9a-f]{16}\n")));
#endif
  std::smatch words;
  ASSERT_TRUE(std::regex_search(latest, words, std::regex("\nstack_words: ([0-9]+)\n")));
  EXPECT_GT(std::stoi(words[1]), 0);
  auto bt = latest.find("\nbacktrace:\n");
  ASSERT_NE(bt, std::string::npos);
  EXPECT_GT(latest.size() - bt, std::string("\nbacktrace:\nend\n").size()) << "no frames";
  EXPECT_TRUE(latest.ends_with("\nend\n"));
  expect_note(pid);
}

// Registers and stack words may hold anything: every file is owner-only, leftovers of an
// earlier version with wider modes included.
TEST_F(CrashDumpTest, DumpsAndNoteAreOwnerOnly) {
  for (const char* name : {kLatestDumpName, "crash_dump_latest.json.tmp"}) {
    std::ofstream(dir_ / name) << "old";
    fs::permissions(dir_ / name, fs::perms(0644));
  }
  pid_t pid = run_crashing_child([] {}, [] { write_through_null(); }, SIGSEGV);
  auto stamped = stamped_dumps(pid);
  ASSERT_EQ(stamped.size(), 1u);
  for (const auto& p : {stamped[0], dir_ / kLatestDumpName, dir_ / kNoteName}) {
    struct stat st {};

    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
  }
}

TEST_F(CrashDumpTest, StackOverflowIsCaughtOnTheAlternateStack) {
  pid_t pid = run_crashing_child([] {}, [] { (void)recurse_forever(0); }, SIGSEGV);
  EXPECT_EQ(stamped_dumps(pid).size(), 1u);
  EXPECT_TRUE(read_all(dir_ / kLatestDumpName).ends_with("\nend\n"));
  expect_note(pid);
}

TEST_F(CrashDumpTest, SentSignalEndsTheProcessWithItsDumps) {
  pid_t pid = run_crashing_child([] {}, [] { ::raise(SIGBUS); }, SIGBUS);
  EXPECT_EQ(stamped_dumps(pid).size(), 1u);
  EXPECT_NE(read_all(dir_ / kLatestDumpName).find("\nsignal: 7 SIGBUS\n"), std::string::npos);
  expect_note(pid);
}

TEST_F(CrashDumpTest, UncreatableStampedDumpStillWritesLatestAndNote) {
  // Folders in the way of every name the next seconds can give.
  auto block_names = [this] {
    auto now = std::chrono::system_clock::now();
    for (int s = 0; s < 5; ++s) {
      std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
      std::tm local{};
      localtime_r(&t, &local);
      fs::create_directory(dir_ / timestamped_dump_name(local, ::getpid()));
    }
  };
  pid_t pid = run_crashing_child(
      block_names, [] { write_through_null(); }, SIGSEGV);
  EXPECT_TRUE(stamped_dumps(pid).empty());
  EXPECT_TRUE(read_all(dir_ / kLatestDumpName).ends_with("\nend\n"));
  expect_note(pid);
}

TEST(CrashDumpName, FollowsTheStampPattern) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 1;
  t.tm_hour = 14;
  t.tm_min = 22;
  t.tm_sec = 5;
  EXPECT_EQ(timestamped_dump_name(t, 4242), "crash_20250301_142205_pid4242.dmp");
}

}  // namespace
}  // namespace velmora::crash_dump
