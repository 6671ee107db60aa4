// The receiving commands through the harness where no server has to run: the switch file and
// its command, the refusal while receiving is off, the records file and the clearing.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "harness_calls.h"

namespace velmora::transfer {
namespace {

namespace fs = std::filesystem;
using harness::testing::HarnessProcess;
using testing::HarnessCalls;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class TransferCommands : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(process_.started()); }

  fs::path switch_file() const {
    return data_.path() / ".velmoracast" / "file_transfer_receive.json";
  }

  fs::path app_data() const { return data_.path() / "tv.zuno.velmora.cast.pc"; }

  fs::path records_file() const { return app_data() / "file-transfer" / "incoming_records.json"; }

  velmora::testing::TempFolder data_;
  HarnessProcess process_{{"--stdio", "--data-dir", data_.path().string()},
                          (data_.path() / "stderr.txt").string()};
  HarnessCalls calls_{process_};
};

TEST_F(TransferCommands, TheSwitchFileDecidesAndOnlyABooleanFalseSwitchesOff) {
  EXPECT_EQ(calls_.ok("get_transfer_receive_enabled"), true);

  struct Case {
    std::string text;
    bool enabled;
  };

  const Case cases[] = {
      {R"({"enabled": false})", false},
      {"{\n  \"enabled\": true\n}", true},
      {R"({"enabled": "no"})", true},
      {R"({"enabled": null})", true},
      {R"({"enabled": 0})", true},
      {"{}", true},
      {"", true},
      {"not json", true},
      {"[false]", true},
      {R"({"enabled": false, "other": 1})", false},
  };
  for (const auto& c : cases) {
    write_text(switch_file(), c.text);
    EXPECT_EQ(calls_.ok("get_transfer_receive_enabled"), c.enabled) << c.text;
    if (!c.enabled) {
      EXPECT_EQ(calls_.error("ensure_transfer_server_started"),
                "已关闭接收文件传输，请在设置中重新开启");
    }
  }
  fs::remove(switch_file());
  fs::create_directories(switch_file());
  EXPECT_EQ(calls_.ok("get_transfer_receive_enabled"), true);
  fs::remove(switch_file());
  EXPECT_TRUE(calls_.ok("check_transfer_server_status").is_null());
}

TEST_F(TransferCommands, SettingTheSwitchSavesAnnouncesAndFailsWithoutEffect) {
  for (bool enabled : {false, true, false}) {
    EXPECT_TRUE(calls_.ok("set_transfer_receive_enabled", {{"enabled", enabled}}).is_null());
    EXPECT_EQ(read_text(switch_file()),
              std::string("{\n  \"enabled\": ") + (enabled ? "true" : "false") + "\n}");
    auto events = calls_.await_events("file-transfer-receive-enabled-changed", 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::write_compact(events[0]),
              std::string("{\"enabled\":") + (enabled ? "true" : "false") + "}");
  }
  EXPECT_EQ(calls_.ok("get_transfer_receive_enabled"), false);

  // The settings folder cannot be made: the switch and the screen stay as they were.
  fs::remove_all(data_.path() / ".velmoracast");
  write_text(data_.path() / ".velmoracast", "a file");
  auto failure = calls_.error("set_transfer_receive_enabled", {{"enabled", true}});
  EXPECT_EQ(failure.rfind("Failed to save transfer receive config: ", 0), 0u) << failure;
  EXPECT_EQ(calls_.error("set_transfer_receive_enabled", {{"enabled", "yes"}}).empty(), false);
  // Events keep their order: one from a later save comes alone.
  fs::remove(data_.path() / ".velmoracast");
  EXPECT_TRUE(calls_.ok("set_transfer_receive_enabled", {{"enabled", true}}).is_null());
  auto events = calls_.await_events("file-transfer-receive-enabled-changed", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["enabled"], true);

  // Stopping what does not run is no error, twice, and says so.
  EXPECT_TRUE(calls_.ok("stop_transfer_server").is_null());
  EXPECT_TRUE(calls_.ok("stop_transfer_server").is_null());
  std::string logged;
  for (const auto& entry : fs::directory_iterator(app_data() / "logs")) {
    logged += read_text(entry.path());
  }
  const std::string requested = "[TransferWebDAV][Lifecycle] stop requested status=none";
  const auto first = logged.find(requested);
  ASSERT_NE(first, std::string::npos) << logged;
  EXPECT_NE(logged.find(requested, first + 1), std::string::npos);
  EXPECT_NE(logged.find("[TransferWebDAV][Lifecycle] stop completed", first), std::string::npos);
}

TEST_F(TransferCommands, RecordsLoadAndRemoveByIdThroughTheFile) {
  EXPECT_EQ(json::write_compact(calls_.ok("load_incoming_file_transfer_records")), "[]");
  EXPECT_TRUE(calls_.ok("remove_incoming_file_transfer_record", {{"recordId", "x"}}).is_null());
  EXPECT_EQ(read_text(records_file()), "[]");

  auto record = [](const std::string& id) {
    return "{\"id\":\"" + id +
           R"(","fileName":"a.txt","fileSize":5,"remotePath":"/VelmoraCast_Files/a.txt",)"
           R"("targetDirectory":"/VelmoraCast_Files","receivedAt":"2026-12-15T10:00:00+00:00"})";
  };
  write_text(records_file(), "[" + record("a") + "," + record("b") + "," + record("a") + "]");
  auto loaded = calls_.ok("load_incoming_file_transfer_records");
  ASSERT_EQ(loaded.size(), 3u);
  // Missing optional keys read as null and are written back as null.
  EXPECT_TRUE(loaded[0]["localFilePath"].is_null());
  EXPECT_TRUE(loaded[0]["username"].is_null());
  EXPECT_EQ(loaded[0]["fileSize"], 5);

  EXPECT_TRUE(calls_.ok("remove_incoming_file_transfer_record", {{"recordId", "a"}}).is_null());
  loaded = calls_.ok("load_incoming_file_transfer_records");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]["id"], "b");
  const std::string kept = read_text(records_file());
  EXPECT_EQ(kept.rfind("[\n  {\n    \"id\": \"b\",\n    \"fileName\": \"a.txt\"", 0), 0u) << kept;
  EXPECT_FALSE(kept.ends_with("\n"));
  EXPECT_TRUE(calls_.ok("remove_incoming_file_transfer_record", {{"recordId", "zz"}}).is_null());
  EXPECT_EQ(read_text(records_file()), kept);

  struct Broken {
    std::string text;
    std::string prefix;
  };

  for (const Broken& broken :
       {Broken{"{}", "Failed to parse incoming transfer records: "},
        Broken{R"([{"id":"a"}])", "Failed to parse incoming transfer records: "}}) {
    write_text(records_file(), broken.text);
    auto load_error = calls_.error("load_incoming_file_transfer_records");
    EXPECT_EQ(load_error.rfind(broken.prefix, 0), 0u) << load_error;
    auto remove_error = calls_.error("remove_incoming_file_transfer_record", {{"recordId", "a"}});
    EXPECT_EQ(remove_error, load_error);
    EXPECT_EQ(read_text(records_file()), broken.text);
  }
}

TEST_F(TransferCommands, ClearingRemovesTheFourPathsAndSucceedsAgain) {
  write_text(records_file(), "[]");
  write_text(app_data() / "file-transfer-webdav" / "VelmoraCast_Files" / "a.txt", "x");
  write_text(app_data() / "file-transfer-outbox" / "b.txt", "x");
  write_text(app_data() / "file-transfer-text", "a file in a folder's place");
  write_text(app_data() / "logs" / "kept.log", "x");
  write_text(switch_file(), R"({"enabled": false})");
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(calls_.ok("clear_file_transfer_local_data").is_null()) << round;
    for (const char* name :
         {"file-transfer", "file-transfer-webdav", "file-transfer-outbox", "file-transfer-text"}) {
      EXPECT_FALSE(fs::exists(app_data() / name)) << name;
    }
  }
  EXPECT_TRUE(fs::exists(app_data() / "logs" / "kept.log"));
  EXPECT_EQ(read_text(switch_file()), R"({"enabled": false})");
}

}  // namespace
}  // namespace velmora::transfer
