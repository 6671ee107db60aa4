#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "failure_text.h"
#include "records/app_paths.h"
#include "records/records/local_server.h"

namespace velmora::records {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStats =
    R"({"videos":1,"music":2,"images":3,"documents":4,"total_size":"1.5 GB"})";

std::string config_text(std::string_view extra_or_override) {
  return std::string(R"({"path":"/srv/media","port":8080,"username":"u","password":"p",)") +
         R"("stats":)" + std::string(kStats) + std::string(extra_or_override) + "}";
}

TEST(MediaServerConfigTest, ReadsBothShapesAndDropsUnknownKeys) {
  const std::string inputs[] = {
      config_text(R"(,"auto_start":true)"),
      config_text(R"(,"auto_start":true,"theme":{"x":[1,null]})"),
      R"(["/srv/media",8080,"u","p",)" + std::string(kStats) + ",true]",
      R"( ["/srv/media",8080,"u","p",[1,2,3,4,"1.5 GB"],true] )",
  };
  for (const auto& text : inputs) {
    auto config = read_media_server_config(text);
    ASSERT_TRUE(config) << text << ": " << config.error();
    EXPECT_EQ(config->path, "/srv/media");
    EXPECT_EQ(config->port, 8080);
    EXPECT_EQ(config->username, "u");
    EXPECT_EQ(config->password, "p");
    EXPECT_EQ(config->stats.videos.value, 1u);
    EXPECT_EQ(config->stats.documents.value, 4u);
    EXPECT_EQ(config->stats.total_size, "1.5 GB");
    EXPECT_TRUE(config->auto_start);
  }
}

TEST(MediaServerConfigTest, ReportsTheFailureTexts) {
  struct Case {
    std::string text;
    std::string failure;
  };

  const Case cases[] = {
      {config_text(""), "missing field `auto_start`"},
      {R"({"auto_start":true})", "missing field `path`"},
      {R"({"path":"/a","port":65536,"stats":null,"auto_start":true})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"path":"/a","port":"8080","stats":null,"auto_start":true})",
       "invalid type: string \"8080\", expected u16"},
      {R"({"path":"/a","port":80.0})", "invalid type: floating point `80.0`, expected u16"},
      {R"({"path":"/a","port":80,"stats":null,"auto_start":true})",
       "invalid type: null, expected struct MediaStats"},
      {R"({"stats":{"videos":1,"music":2,"images":3,"documents":4,"total_size":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"stats":{"videos":-1}})", "invalid value: integer `-1`, expected usize"},
      {R"({"stats":[1,2,3]})", "invalid length 3, expected struct MediaStats with 5 elements"},
      {R"({"path":"/a","path":"/b"})", "duplicate field `path`"},
      {R"({"path":"/a","port":80,"auto_start":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"(["/a",80,null,null,)" + std::string(kStats) + "]",
       "invalid length 5, expected struct MediaServerConfig with 6 elements"},
      {R"(["/a",80,null,null,)" + std::string(kStats) + ",true,1]", "trailing characters"},
      {"null", "invalid type: null, expected struct MediaServerConfig"},
      {config_text(R"(,"auto_start":true)") + "x", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto config = read_media_server_config(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(strip_position(config.error()), c.failure) << c.text;
  }
}

TEST(MediaServerConfigTest, WritesEveryKeyInDeclaredOrder) {
  auto config = read_media_server_config(
      R"({"auto_start":false,"stats":[0,0,0,0,"0 B"],"password":null,"port":65535,"path":"/m"})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_FALSE(config->username);
  EXPECT_FALSE(config->password);
  EXPECT_EQ(write_media_server_config_pretty(*config), R"({
  "path": "/m",
  "port": 65535,
  "username": null,
  "password": null,
  "stats": {
    "videos": 0,
    "music": 0,
    "images": 0,
    "documents": 0,
    "total_size": "0 B"
  },
  "auto_start": false
})");
  EXPECT_EQ(encode_media_server_config(*config),
            R"({"path":"/m","port":65535,"username":null,"password":null,"stats":{"videos":0,)"
            R"("music":0,"images":0,"documents":0,"total_size":"0 B"},"auto_start":false})");
  EXPECT_EQ(encode_media_server_status(std::nullopt), "null");
  EXPECT_EQ(encode_media_stats(config->stats),
            R"({"videos":0,"music":0,"images":0,"documents":0,"total_size":"0 B"})");
}

TEST(MediaServerConfigTest, LogFormHidesThePassword) {
  MediaServerConfig config;
  config.username = "u";
  config.password = "hunter2";
  std::string line = json::to_log(config);
  EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  EXPECT_NE(line.find("password: Some(<redacted>)"), std::string::npos) << line;
  EXPECT_NE(line.find("username: Some(\"u\")"), std::string::npos) << line;
}

TEST(TransferReceiveConfigTest, ReadsAndWrites) {
  auto disabled = read_transfer_receive_config("[false]");
  ASSERT_TRUE(disabled) << disabled.error();
  EXPECT_FALSE(disabled->enabled);
  EXPECT_TRUE(read_transfer_receive_config(R"({"enabled":true,"x":1})")->enabled);

  const std::pair<std::string_view, std::string_view> failures[] = {
      {"{}", "missing field `enabled`"},
      {"[]", "invalid length 0, expected struct TransferReceiveConfig with 1 element"},
      {"[true,false]", "trailing characters"},
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
  };
  for (auto [text, failure] : failures) {
    auto config = read_transfer_receive_config(text);
    ASSERT_FALSE(config) << text;
    EXPECT_EQ(strip_position(config.error()), failure);
  }
  EXPECT_EQ(write_transfer_receive_config_pretty({.enabled = true}), "{\n  \"enabled\": true\n}");
  EXPECT_EQ(encode_transfer_receive_config({.enabled = false}), R"({"enabled":false})");
}

TEST(TransferServiceInfoTest, WritesCompact) {
  TransferServiceInfo info;
  info.path = "/home/u/VelmoraCast_Files";
  info.port = 8297;
  info.ip = "10.0.0.2";
  EXPECT_EQ(encode_transfer_service_info(info),
            R"({"path":"/home/u/VelmoraCast_Files","port":8297,"ip":"10.0.0.2",)"
            R"("serviceRole":"file_transfer"})");
  EXPECT_EQ(encode_transfer_server_status(std::nullopt), "null");
  EXPECT_EQ(encode_transfer_server_status(info), encode_transfer_service_info(info));
}

TEST(WebdavProgressTest, WritesCompact) {
  EXPECT_EQ(encode_webdav_upload_progress({"a \"b\".mp4", 100, 50, 50, "uploading", ""}),
            R"({"file_name":"a \"b\".mp4","file_size":100,"uploaded_bytes":50,"progress":50,)"
            R"("status":"uploading","message":""})");
  EXPECT_EQ(encode_webdav_download_progress({"x", 0, 7, 100, "success", "完成"}),
            R"({"file_name":"x","file_size":0,"downloaded_bytes":7,"progress":100,)"
            R"("status":"success","message":"完成"})");
}

constexpr std::string_view kRequiredOnly =
    R"({"id":"r1","fileName":"a.txt","fileSize":3,"remotePath":"/a.txt",)"
    R"("targetDirectory":"/in","receivedAt":"2025-01-01T00:00:00+08:00"})";

TEST(IncomingRecordsTest, ReadsListsAndWritesAllThirteenKeys) {
  auto empty = read_incoming_records(" [ ] ");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  auto one = read_incoming_records("[" + std::string(kRequiredOnly) + "]");
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].file_size, 3u);
  EXPECT_FALSE((*one)[0].local_file_path);
  EXPECT_FALSE((*one)[0].username);
  EXPECT_EQ(encode_incoming_record((*one)[0]),
            R"({"id":"r1","fileName":"a.txt","fileSize":3,"remotePath":"/a.txt",)"
            R"("localFilePath":null,"targetDirectory":"/in",)"
            R"("receivedAt":"2025-01-01T00:00:00+08:00","fromIp":null,"fromDeviceId":null,)"
            R"("fromDeviceName":null,"fromDeviceType":null,"targetServiceRole":null,)"
            R"("username":null})");
  EXPECT_EQ(encode_incoming_records(*one), "[" + encode_incoming_record((*one)[0]) + "]");
  EXPECT_EQ(write_incoming_records_pretty({}), "[]");
  EXPECT_EQ(write_incoming_records_pretty(*one), R"([
  {
    "id": "r1",
    "fileName": "a.txt",
    "fileSize": 3,
    "remotePath": "/a.txt",
    "localFilePath": null,
    "targetDirectory": "/in",
    "receivedAt": "2025-01-01T00:00:00+08:00",
    "fromIp": null,
    "fromDeviceId": null,
    "fromDeviceName": null,
    "fromDeviceType": null,
    "targetServiceRole": null,
    "username": null
  }
])");

  auto array_shape = read_incoming_records(
      R"([["r2","b",1,"/b","/tmp/b","/in","t","1.2.3.4",null,"pc","pc","share","u"]])");
  ASSERT_TRUE(array_shape) << array_shape.error();
  EXPECT_EQ((*array_shape)[0].target_service_role, "share");
  EXPECT_EQ((*array_shape)[0].local_file_path, "/tmp/b");
  EXPECT_FALSE((*array_shape)[0].from_device_id);
}

TEST(IncomingRecordsTest, ReportsTheFailureTexts) {
  std::string capital(kRequiredOnly);
  capital.replace(capital.find("fileName"), 8, "FileName");
  const std::pair<std::string, std::string_view> cases[] = {
      {"[" + capital + "]", "missing field `fileName`"},
      {R"([{"fileSize":1}])", "missing field `id`"},
      {R"([{"fileSize":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([["r","b",1,"/b",null,"/in","t",null,null,null,null,null]])",
       "invalid length 12, expected struct IncomingFileTransferRecord with 13 elements"},
      {"[" + std::string(kRequiredOnly) + "," + std::string(kRequiredOnly) + ",7]",
       "invalid type: integer `7`, expected struct IncomingFileTransferRecord"},
      {std::string(kRequiredOnly), "invalid type: map, expected a sequence"},
      {"[" + std::string(kRequiredOnly), "EOF while parsing a list"},
  };
  for (const auto& [text, failure] : cases) {
    auto records = read_incoming_records(text);
    ASSERT_FALSE(records) << text;
    EXPECT_EQ(strip_position(records.error()), failure) << text;
  }
}

// Points HOME and XDG_DATA_HOME at a private folder for the files' tests.
class LocalServerFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto dir = paths::make_private_temp_dir("local_server_test");
    ASSERT_TRUE(dir) << dir.error();
    root_ = *dir;
    save_env("HOME", old_home_);
    save_env("XDG_DATA_HOME", old_xdg_);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }

  void TearDown() override {
    restore_env("HOME", old_home_);
    restore_env("XDG_DATA_HOME", old_xdg_);
    fs::remove_all(root_);
  }

  static void save_env(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) {
      slot = v;
    }
  }

  static void restore_env(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  static void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  static std::string read(const fs::path& p) { return paths::read_file(p).value_or("<missing>"); }

  static IncomingFileTransferRecord record(std::string id) {
    IncomingFileTransferRecord r;
    r.id = std::move(id);
    r.file_name = "f";
    r.target_service_role = "file_transfer";
    return r;
  }

  fs::path root_;
  std::optional<std::string> old_home_;
  std::optional<std::string> old_xdg_;
};

// A seal that reverses the text behind a mark; anything without the mark does not open.
class ReversingSeal final : public PasswordSeal {
public:
  std::expected<std::string, std::string> protect(std::string_view plain) const override {
    return "sealed:" + std::string(plain.rbegin(), plain.rend());
  }

  std::expected<std::string, std::string> unprotect(std::string_view sealed) const override {
    if (!sealed.starts_with("sealed:")) {
      return std::unexpected(std::string("not ours"));
    }
    sealed.remove_prefix(7);
    return std::string(sealed.rbegin(), sealed.rend());
  }
};

class FailingSeal final : public PasswordSeal {
public:
  std::expected<std::string, std::string> protect(std::string_view) const override {
    return std::unexpected(std::string("no key"));
  }

  std::expected<std::string, std::string> unprotect(std::string_view) const override {
    return std::unexpected(std::string("no key"));
  }
};

const ReversingSeal kSeal;

TEST_F(LocalServerFilesTest, MediaSettingsKeepThePasswordProtected) {
  EXPECT_FALSE(load_media_server_config(kSeal));  // no file yet
  MediaServerConfig config{.path = "/srv",
                           .port = 8296,
                           .username = "admin",
                           .password = "p@ss:wörd",
                           .stats = {},
                           .auto_start = true};
  ASSERT_TRUE(save_media_server_config(config, kSeal));

  EXPECT_EQ(media_server_config_path(), root_ / ".velmoracast" / "media_server.json");
  std::string text = read(media_server_config_path());
  EXPECT_EQ(text.find("p@ss"), std::string::npos) << text;
  auto stored = read_media_server_config(text);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_NE(stored->password, config.password);
  EXPECT_EQ(stored->username, "admin");

  auto loaded = load_media_server_config(kSeal);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->password, "p@ss:wörd");
  EXPECT_TRUE(loaded->auto_start);

  // A seal that cannot protect refuses the save rather than store the password clear.
  std::string before = read(media_server_config_path());
  EXPECT_FALSE(save_media_server_config(config, FailingSeal{}));
  EXPECT_EQ(read(media_server_config_path()), before);

  // Without authentication both stay null in the file.
  config.username.reset();
  config.password.reset();
  ASSERT_TRUE(save_media_server_config(config, kSeal));
  EXPECT_NE(read(media_server_config_path()).find("\"password\": null"), std::string::npos);
  EXPECT_FALSE(load_media_server_config(kSeal)->password);
}

TEST_F(LocalServerFilesTest, MediaSettingsReadPlainAndForeignPasswordsAsText) {
  // Plain text, valid-looking Base64 that is not ours, and a sealed value from another key.
  for (std::string_view password : {"plain pw", "QUJDRA==", ""}) {
    std::string text = R"({"path":"/m","port":1,"username":"u","password":")" +
                       std::string(password) + R"(","stats":[0,0,0,0,"0 B"],"auto_start":true})";
    write(media_server_config_path(), text);
    auto loaded = load_media_server_config(kSeal);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->password, password);
  }
}

TEST_F(LocalServerFilesTest, MalformedMediaSettingsMeanNoneSaved) {
  for (std::string_view text : {"", "{", R"({"path":"/m"})", "[]"}) {
    write(media_server_config_path(), text);
    EXPECT_FALSE(load_media_server_config(kSeal)) << text;
  }
}

TEST_F(LocalServerFilesTest, TransferSwitchDefaultsToEnabled) {
  EXPECT_TRUE(get_transfer_receive_enabled());
  ASSERT_TRUE(save_transfer_receive_config(false));
  EXPECT_EQ(read(root_ / ".velmoracast" / "file_transfer_receive.json"),
            "{\n  \"enabled\": false\n}");
  EXPECT_FALSE(get_transfer_receive_enabled());
  write(transfer_receive_config_path(), "{}");
  EXPECT_TRUE(get_transfer_receive_enabled());
}

TEST_F(LocalServerFilesTest, IncomingRecordsLoadSaveAndFailurePrefixes) {
  auto none = load_incoming_file_transfer_records();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(save_incoming_transfer_records({record("a"), record("b")}));
  fs::path file = *incoming_records_path();
  EXPECT_EQ(file,
            root_ / "data" / paths::kAppIdentifier / "file-transfer" / "incoming_records.json");
  auto loaded = load_incoming_file_transfer_records();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[1].id, "b");

  write(file, "[1]");
  auto bad = load_incoming_file_transfer_records();
  ASSERT_FALSE(bad);
  EXPECT_EQ(strip_position(bad.error()),
            "Failed to parse incoming transfer records: invalid type: integer `1`, expected "
            "struct IncomingFileTransferRecord");

  fs::remove(file);
  fs::create_directory(file);  // a folder where the file should be cannot be read
  auto unreadable = load_incoming_file_transfer_records();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Failed to read incoming transfer records: "))
      << unreadable.error();
}

TEST_F(LocalServerFilesTest, AddingKeepsABadFileAsideAndSkipsKnownIds) {
  fs::path file = *incoming_records_path();
  write(file, "[{\"id\":");
  ASSERT_TRUE(add_incoming_transfer_record(record("new")));
  EXPECT_EQ(read(fs::path(file.string() + ".bak")), "[{\"id\":");
  auto loaded = load_incoming_file_transfer_records();
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].id, "new");

  std::string before = read(file);
  auto same_id = record("new");
  same_id.file_name = "other";
  ASSERT_TRUE(add_incoming_transfer_record(same_id));
  EXPECT_EQ(read(file), before);
}

TEST_F(LocalServerFilesTest, ConcurrentArrivalsAreAllKept) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(add_incoming_transfer_record(record(std::to_string(t * 100 + i))));
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  auto loaded = load_incoming_file_transfer_records();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), 40u);
}

}  // namespace
}  // namespace velmora::records
