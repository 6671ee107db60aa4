// Files that hold session data, through the harness: the log folder an earlier version left wide
// is narrowed at start, and what the commands write there or export is the user's alone; the
// store's temporaries of killed saves are removed.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "logs/zip_tools.h"
#include "records/json/value.h"
#include "tests/harness/harness_process.h"

namespace velmora::harness {
namespace {

namespace fs = std::filesystem;
using testing::HarnessProcess;

mode_t mode_of(const fs::path& p) {
  struct stat st {};

  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void write(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, fs::perms(mode));
}

class HarnessLogFiles : public ::testing::Test {
protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velmora-logfiles-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    app_dir_ = dir_ / "tv.zuno.velmora.cast.pc";
    logs_ = app_dir_ / "logs";
  }

  void TearDown() override {
    harness_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void start() {
    harness_ = std::make_unique<HarnessProcess>(
        std::vector<std::string>{"--stdio", "--data-dir", dir_.string()},
        (dir_ / "stderr.txt").string());
    ASSERT_TRUE(harness_->started());
  }

  json::Value call(int id, const std::string& cmd, json::Value args = json::Value::object()) {
    harness_->write_line(
        json::write_compact(json::Value{{"id", id}, {"cmd", cmd}, {"args", args}}));
    while (auto line = harness_->read_line()) {
      auto value = json::parse(*line);
      if (value && value->contains("id") && (*value)["id"] == id) {
        return *value;
      }
    }
    ADD_FAILURE() << "no answer to " << cmd;
    return nullptr;
  }

  // Every folder 0700 and every regular file 0600 under `root`.
  static void expect_private_tree(const fs::path& root) {
    EXPECT_EQ(mode_of(root), 0700u) << root;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_symlink()) {
        continue;
      }
      if (e.is_directory()) {
        EXPECT_EQ(mode_of(e.path()), 0700u) << e.path();
      } else if (e.is_regular_file()) {
        EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
      }
    }
  }

  fs::path dir_;
  fs::path app_dir_;
  fs::path logs_;
  std::unique_ptr<HarnessProcess> harness_;
};

TEST_F(HarnessLogFiles, StartNarrowsTheLogFolderAnEarlierVersionLeftWide) {
  fs::create_directories(logs_ / "gstreamer_dot");
  fs::create_directories(dir_ / "elsewhere");
  write(logs_ / "Velmora投屏.log", "[2025-01-02][03:04:05][INFO][x] old line\n", 0644);
  write(logs_ / "crash_latest.dmp", "VELMORA CRASH DUMP 1\n", 0644);
  write(logs_ / "runtime_state.json", "{}", 0664);
  write(logs_ / "gstreamer_dot" / "graph.dot", "digraph {}", 0644);
  write(dir_ / "elsewhere" / "mine.txt", "not a log", 0644);
  fs::create_symlink(dir_ / "elsewhere" / "mine.txt", logs_ / "link.log");
  fs::permissions(logs_ / "gstreamer_dot", fs::perms(0755));
  fs::permissions(logs_, fs::perms(0755));

  start();
  EXPECT_EQ(call(1, "plugin:app|version")["ok"], true);
  expect_private_tree(logs_);
  EXPECT_EQ(mode_of(dir_ / "elsewhere" / "mine.txt"), 0644u);  // a link is not followed
}

TEST_F(HarnessLogFiles, ExportedBundleViewAndTheFilesBehindThemAreOwnerOnly) {
  start();
  const fs::path exports = dir_ / "exports" / "new";
  auto bundle = call(1, "export_logs", {{"savePath", (exports / "bundle.zip").string()}});
  ASSERT_EQ(bundle["ok"], true) << bundle.dump();
  EXPECT_EQ(mode_of(exports / "bundle.zip"), 0600u);
  EXPECT_EQ(mode_of(exports), 0700u);
  EXPECT_EQ(mode_of(dir_ / "exports"), 0700u);

  // Over a wider file that is already there, too.
  write(dir_ / "view.txt", "old", 0644);
  auto view = call(2, "save_debug_log_view",
                   {{"savePath", (dir_ / "view.txt").string()}, {"content", "x"}});
  ASSERT_EQ(view["ok"], true) << view.dump();
  EXPECT_EQ(mode_of(dir_ / "view.txt"), 0600u);
  auto debug =
      call(3, "set_runtime_debug_enabled", {{"enabled", true}, {"senderVerboseLogs", false}});
  ASSERT_EQ(debug["ok"], true) << debug.dump();

  // The log, the session summary, the debug settings and the state files the commands wrote.
  EXPECT_TRUE(fs::exists(logs_ / "Velmora投屏.log"));
  EXPECT_TRUE(fs::exists(logs_ / "debug_session_latest.json"));
  expect_private_tree(logs_);
}

TEST_F(HarnessLogFiles, ExportedBundleCarriesAFreshRtspSnapshot) {
  start();
  auto bundle = call(1, "export_logs", {{"savePath", (dir_ / "bundle.zip").string()}});
  ASSERT_EQ(bundle["ok"], true) << bundle.dump();
  std::ifstream in(logs_ / "rtsp_debug_snapshot.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto snapshot = json::parse(text);
  ASSERT_TRUE(snapshot) << text;
  // Nothing streamed in this run: no session, empty histories, and the media server asked anyway.
  EXPECT_TRUE((*snapshot)["active_session_id"].is_null());
  EXPECT_EQ((*snapshot)["recent_logs"], json::Value::array());
  EXPECT_TRUE((*snapshot)["mediamtx_observation"].is_object()) << text;
  EXPECT_EQ(mode_of(logs_ / "rtsp_debug_snapshot.json"), 0600u);
  // The archive names its entries in the clear.
  std::ifstream zip(dir_ / "bundle.zip", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(zip)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("rtsp_debug_snapshot.json"), std::string::npos);
}

TEST_F(HarnessLogFiles, ExportedBundleHoldsAFreshNativeWebrtcSnapshot) {
  // A copy an earlier export left: the bundle must not carry it on.
  fs::create_directories(logs_);
  write(logs_ / "native_webrtc_debug_snapshot.json", "{\"stale\":true}", 0600);
  start();
  const fs::path zip = dir_ / "bundle.zip";
  auto bundle = call(1, "export_logs", {{"savePath", zip.string()}});
  ASSERT_EQ(bundle["ok"], true) << bundle.dump();
  ASSERT_TRUE(velmora::testing::zip_is_valid(zip));
  std::vector<std::string> names;
  for (const auto& row : velmora::testing::list_zip(zip)) {
    names.push_back(row.name);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "native_webrtc_debug_snapshot.json"),
            names.end());
  const std::string packed = velmora::testing::zip_member(zip, "native_webrtc_debug_snapshot.json");
  // The session record, pretty and in its declared order, of a sender that never ran.
  EXPECT_TRUE(packed.starts_with("{\n  \"generated_at\": ")) << packed;
  auto snapshot = json::parse(packed);
  ASSERT_TRUE(snapshot) << packed;
  EXPECT_EQ((*snapshot)["running"], false);
  EXPECT_FALSE(snapshot->contains("stale"));
  std::ifstream in(logs_ / "native_webrtc_debug_snapshot.json", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            packed);
  EXPECT_EQ(mode_of(logs_ / "native_webrtc_debug_snapshot.json"), 0600u);
}

TEST_F(HarnessLogFiles, StoreLoadRemovesTemporariesOfKilledSaves) {
  fs::create_directories(app_dir_);
  write(app_dir_ / ".store.json.tmpAbC123", "{\"half", 0600);
  write(app_dir_ / ".store.json.tmpAbC12", "not ours", 0600);
  write(app_dir_ / "store.json", "{\"k\": 1}", 0644);
  start();
  EXPECT_EQ(call(1, "plugin:store|load", {{"path", "store.json"}})["ok"], true);
  auto got = call(2, "plugin:store|get", {{"path", "store.json"}, {"key", "k"}});
  EXPECT_EQ(got["result"], (json::Value{{"value", 1}, {"exists", true}})) << got.dump();
  EXPECT_FALSE(fs::exists(app_dir_ / ".store.json.tmpAbC123"));
  EXPECT_TRUE(fs::exists(app_dir_ / ".store.json.tmpAbC12"));
}

}  // namespace
}  // namespace velmora::harness
