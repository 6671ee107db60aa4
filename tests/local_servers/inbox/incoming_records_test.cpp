// Records built from uploads, appended and removed in the real records file, and the removal
// of the transfer folders.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/temp_folder.h"
#include "local_servers/inbox/incoming_records.h"
#include "records/app_paths.h"

namespace velmora::inbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using records::IncomingFileTransferRecord;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The records file of a data folder of the test's own.
class RecordsFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_DATA_HOME")) {
      old_ = old;
    }
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
  }

  void TearDown() override {
    if (old_) {
      ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  fs::path records_file() const {
    return data_.path() / paths::kAppIdentifier / "file-transfer" / "incoming_records.json";
  }

  static IncomingFileTransferRecord record(std::string id) {
    IncomingFileTransferRecord r;
    r.id = std::move(id);
    r.file_name = "a.txt";
    r.remote_path = "/VelmoraCast_Files/a.txt";
    r.target_directory = "/VelmoraCast_Files";
    r.received_at = "2026-12-15T10:00:00+00:00";
    return r;
  }

  velmora::testing::TempFolder data_;
  std::optional<std::string> old_;
};

TEST(BuildIncomingRecord, FillsEveryFieldFromTheUpload) {
  const auto at = std::chrono::system_clock::time_point(1'765'000'000'123ms);
  int readings = 0;
  WallClock clock = [&] {
    return at + std::chrono::milliseconds(readings++);
  };
  IncomingUpload upload{.decoded_path = "/VelmoraCast_Messages/sub/a b (1).txt",
                        .local_path = "/srv/root/VelmoraCast_Messages/sub/a b (1).txt",
                        .disk_size = 5,
                        .kind = InboxKind::messages,
                        .sender = {.sender_ip = "10.0.0.5",
                                   .device_id = "aa:bb",
                                   .device_name = "Study PC",
                                   .device_type = "pc"},
                        .target_service_role = "file_transfer",
                        .username = std::nullopt};
  auto r = build_incoming_record(upload, clock);
  EXPECT_EQ(r.id, "VelmoraCast_Messages_sub_a b (1).txt-5-1765000000123");
  EXPECT_EQ(r.file_name, "a b (1).txt");
  EXPECT_EQ(r.file_size, 5u);
  EXPECT_EQ(r.remote_path, "/VelmoraCast_Messages/sub/a b (1).txt");
  EXPECT_EQ(r.local_file_path, "/srv/root/VelmoraCast_Messages/sub/a b (1).txt");
  EXPECT_EQ(r.target_directory, "/VelmoraCast_Messages");
  // The second reading of the clock.
  EXPECT_EQ(r.received_at, "2025-12-06T05:46:40.124+00:00");
  EXPECT_EQ(r.from_device_name, "Study PC");
  EXPECT_EQ(r.target_service_role, "file_transfer");
  EXPECT_FALSE(r.username);
  EXPECT_EQ(records::encode_incoming_record(r).rfind("{\"id\":", 0), 0u);

  upload.decoded_path = "/.qz_file_transfer_inbox/x\\y";
  upload.kind = InboxKind::files;
  upload.disk_size.reset();
  upload.local_path = std::string("/srv/root/bad\xff");
  r = build_incoming_record(upload, clock);
  EXPECT_EQ(r.id.substr(0, 29), ".qz_file_transfer_inbox_x_y-0");
  EXPECT_EQ(r.file_name, "");
  EXPECT_EQ(r.local_file_path, "/srv/root/bad\xEF\xBF\xBD");
  EXPECT_EQ(r.target_directory, "/VelmoraCast_Files");
}

TEST(Rfc3339Utc, WritesTheFractionWithAsFewDigitGroupsAsNeeded) {
  using std::chrono::system_clock;
  const auto base = system_clock::time_point(std::chrono::seconds(1'700'000'000));
  EXPECT_EQ(rfc3339_utc(base), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(rfc3339_utc(base + 120ms), "2023-11-14T22:13:20.120+00:00");
  EXPECT_EQ(rfc3339_utc(base + 123456us), "2023-11-14T22:13:20.123456+00:00");
  EXPECT_EQ(rfc3339_utc(base + 5ns), "2023-11-14T22:13:20.000000005+00:00");
}

TEST(VisibleHeaderValue, KeepsVisibleAsciiTabsAndSpaces) {
  EXPECT_EQ(visible_header_value("Study PC\t1"), "Study PC\t1");
  EXPECT_FALSE(visible_header_value(std::nullopt));
  EXPECT_FALSE(visible_header_value("客厅"));
  EXPECT_FALSE(visible_header_value(std::string_view("a\x7f", 2)));
  EXPECT_EQ(visible_header_value(""), "");
}

TEST_F(RecordsFileTest, AppendKeepsOrderAndIdsOnceAndRemovalRewritesTheList) {
  ASSERT_TRUE(append_incoming_transfer_record(record("a")));
  ASSERT_TRUE(append_incoming_transfer_record(record("b")));
  const std::string two = read_text(records_file());
  EXPECT_EQ(two.rfind("[\n  {\n    \"id\": \"a\",", 0), 0u) << two;
  EXPECT_TRUE(two.ends_with("]"));
  ASSERT_TRUE(append_incoming_transfer_record(record("a")));
  EXPECT_EQ(read_text(records_file()), two);

  ASSERT_TRUE(append_incoming_transfer_record(record("a")));
  ASSERT_TRUE(remove_incoming_file_transfer_record("unknown"));
  EXPECT_EQ(read_text(records_file()), two);
  ASSERT_TRUE(remove_incoming_file_transfer_record("a"));
  auto left = records::load_incoming_file_transfer_records();
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, "b");

  // Two stored records of one id go together.
  ASSERT_TRUE(records::save_incoming_transfer_records({record("c"), record("b"), record("c")}));
  ASSERT_TRUE(remove_incoming_file_transfer_record("c"));
  left = records::load_incoming_file_transfer_records();
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
}

TEST_F(RecordsFileTest, RemovalWithoutAFileWritesAnEmptyListAndABrokenFileFailsUntouched) {
  ASSERT_TRUE(remove_incoming_file_transfer_record("x"));
  EXPECT_EQ(read_text(records_file()), "[]");

  std::ofstream(records_file()) << "{}";
  auto removed = remove_incoming_file_transfer_record("x");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().rfind("Failed to parse incoming transfer records: ", 0), 0u)
      << removed.error();
  EXPECT_EQ(read_text(records_file()), "{}");

  // An append replaces it, keeping the broken text beside it.
  ASSERT_TRUE(append_incoming_transfer_record(record("n")));
  auto list = records::load_incoming_file_transfer_records();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  fs::path backup = records_file();
  backup += ".bak";
  EXPECT_EQ(read_text(backup), "{}");
}

TEST(RemoveTransferDataDirs, RemovesFoldersFilesAndLinksButNeverALinksTarget) {
  velmora::testing::TempFolder root;
  root.write("tree/a/b.txt", "x");
  root.write("file.txt", "x");
  root.write("kept/inside.txt", "x");
  fs::create_directory_symlink(root.path() / "kept", root.path() / "link");

  for (const char* name : {"tree", "file.txt", "link", "missing"}) {
    for (int round = 0; round < 2; ++round) {
      auto removed = remove_transfer_data_dirs(root.path() / name);
      EXPECT_TRUE(removed) << name << ": " << removed.error();
      std::error_code ec;
      EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / name, ec))) << name;
    }
  }
  EXPECT_TRUE(fs::exists(root.path() / "kept" / "inside.txt"));

  if (::geteuid() != 0) {
    root.write("locked/sub/x", "x");
    ::chmod((root.path() / "locked" / "sub").c_str(), 0500);
    auto failed = remove_transfer_data_dirs(root.path() / "locked");
    ::chmod((root.path() / "locked" / "sub").c_str(), 0700);
    ASSERT_FALSE(failed);
    EXPECT_EQ(
        failed.error().rfind("Failed to remove dir " + (root.path() / "locked").string() + ": ", 0),
        0u)
        << failed.error();
  }
}

TEST_F(RecordsFileTest, ConcurrentAppendsKeepEveryRecordAndReadersSeeWholeFiles) {
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string text = read_text(records_file());
      if (!text.empty() && !records::read_incoming_records(text)) {
        ++broken;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(append_incoming_transfer_record(record(std::to_string(t * 100 + i))));
      }
    });
  }
  for (auto& w : writers) {
    w.join();
  }
  done = true;
  reader.join();
  EXPECT_EQ(broken.load(), 0);
  auto list = records::load_incoming_file_transfer_records();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 80u);
}

}  // namespace
}  // namespace velmora::inbox
