// upload_webdav_local_file, download_webdav_remote_file and their cancels through the harness,
// against rclone's WebDAV server and scripted peers on loopback.
#include <filesystem>

#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "local_servers/webdav_client/harness_bridge.h"
#include "local_servers/webdav_client/scripted_peer.h"
#include "local_servers/webdav_client/transfer_fixture.h"

namespace velmora::webdav_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Bridge;
using testing::PeerConnection;
using testing::ScriptedPeer;

constexpr const char* kUp = "webdav-upload-progress";
constexpr const char* kDown = "webdav-download-progress";

std::uint64_t u64(const json::Value& v, const char* key) {
  return v.at(key).get<std::uint64_t>();
}

std::string text(const json::Value& v, const char* key) {
  return v.at(key).get<std::string>();
}

// The streaming events between the first and the last: at most 101, progress rising.
void expect_streaming(const std::vector<json::Value>& events, const char* bytes_key) {
  ASSERT_GE(events.size(), 3u);
  EXPECT_LE(events.size() - 2, 101u);
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(text(events[i], "status"),
              bytes_key == std::string("uploaded_bytes") ? "uploading" : "downloading");
    if (i > 1) {
      EXPECT_GT(u64(events[i], "progress"), u64(events[i - 1], "progress"));
      EXPECT_GT(u64(events[i], bytes_key), u64(events[i - 1], bytes_key));
    }
  }
  EXPECT_EQ(text(events.back(), "status"), "success");
  EXPECT_EQ(u64(events.back(), "progress"), 100u);
}

// One transfer's events up to its last: the answer may overtake the last event.
std::vector<json::Value> until_last(Bridge& bridge, const char* name) {
  std::vector<json::Value> out;
  for (;;) {
    auto event = bridge.next_event(name);
    if (event.is_null()) {
      return out;
    }
    out.push_back(event);
    if (text(event, "status") == "success" || text(event, "status") == "error") {
      return out;
    }
  }
}

class WebdavCommands : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(data());
    fs::create_directories(files());
    bridge_ = std::make_unique<Bridge>(data());
    ASSERT_TRUE(bridge_->started());
  }

  fs::path data() const { return folder_.path() / "data"; }

  fs::path files() const { return folder_.path() / "files"; }

  velmora::testing::TempFolder folder_;
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(WebdavCommands, ThreeHundredMebibytesGoUpToRcloneAndComeBack) {
  const fs::path served = folder_.path() / "served";
  fs::create_directories(served / "inbox");
  testing::RclonePeer rclone(served, "tv", "secret");
  const std::uint64_t size = 300ull << 20;
  auto file = testing::make_file(files() / "movie.mp4", size);
  const std::string url = rclone.base() + "inbox/movie.mp4";

  auto up = bridge_->call(1, "upload_webdav_local_file",
                          {{"localPath", file.string()},
                           {"uploadUrl", url},
                           {"username", "tv"},
                           {"password", "secret"},
                           {"headers", {{"X-QZC-Device-Type", "pc"}}}});
  ASSERT_EQ(up["ok"], true) << json::write_compact(up);
  EXPECT_EQ(up["result"], nullptr);
  auto events = until_last(*bridge_, kUp);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (json::Value{{"file_name", "movie.mp4"},
                                         {"file_size", size},
                                         {"uploaded_bytes", 0},
                                         {"progress", 0},
                                         {"status", "uploading"},
                                         {"message", "大文件上传可能较慢，请耐心等待"}}));
  expect_streaming(events, "uploaded_bytes");
  EXPECT_EQ(text(events[1], "message"), "大文件上传可能较慢，请耐心等待");
  EXPECT_EQ(events.back(), (json::Value{{"file_name", "movie.mp4"},
                                        {"file_size", size},
                                        {"uploaded_bytes", size},
                                        {"progress", 100},
                                        {"status", "success"},
                                        {"message", "上传完成"}}));
  EXPECT_EQ(fs::file_size(served / "inbox" / "movie.mp4"), size);

  const fs::path copy = files() / "back" / "copy.mp4";
  auto down = bridge_->call(2, "download_webdav_remote_file",
                            {{"downloadUrl", url},
                             {"savePath", copy.string()},
                             {"expectedFileSize", size},
                             {"username", "tv"},
                             {"password", "secret"}});
  ASSERT_EQ(down["ok"], true) << json::write_compact(down);
  auto got = until_last(*bridge_, kDown);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(text(got[0], "message"), "正在准备下载...");
  EXPECT_EQ(text(got[1], "message"), "正在下载...");
  EXPECT_EQ(u64(got[1], "file_size"), size);
  got.erase(got.begin());
  expect_streaming(got, "downloaded_bytes");
  EXPECT_EQ(u64(got.back(), "downloaded_bytes"), size);
  EXPECT_EQ(fs::file_size(copy), size);
  EXPECT_EQ(testing::names_in(copy.parent_path()), std::vector<std::string>{"copy.mp4"});

  // Wrong credentials: rclone's 401 for both directions.
  auto refused = bridge_->call(3, "upload_webdav_local_file",
                               {{"localPath", file.string()},
                                {"uploadUrl", url},
                                {"username", "tv"},
                                {"password", "wrong"},
                                {"headers", nullptr}});
  EXPECT_EQ(text(refused, "error").rfind("上传失败: HTTP 401 Unauthorized ", 0), 0u)
      << json::write_compact(refused);
  std::ofstream(copy) << "kept";
  auto denied = bridge_->call(4, "download_webdav_remote_file",
                              {{"downloadUrl", url},
                               {"savePath", copy.string()},
                               {"expectedFileSize", nullptr},
                               {"username", nullptr},
                               {"password", nullptr}});
  EXPECT_EQ(text(denied, "error").rfind("下载失败: HTTP 401 Unauthorized ", 0), 0u)
      << json::write_compact(denied);
  EXPECT_EQ(testing::read_all(copy), "kept");
}

// Takes 64 KiB each 10 ms and never answers: the upload stays running until cancelled.
ScriptedPeer::Script slow_reader() {
  return [](PeerConnection& c) {
    if (auto head = c.read_head()) {
      c.read_body(head->content_length(), 65536, 10ms);
    }
  };
}

TEST_F(WebdavCommands, TierBoundsBusyUploadsAndCancel) {
  ScriptedPeer slow(slow_reader());

  struct Case {
    std::uint64_t size;
    const char* timeout;
    const char* first;
    const char* streaming;
  };

  const Case cases[] = {
      {104'857'600, "timeout_ms=600000", "正在准备上传...", "正在上传..."},
      {104'857'601, "timeout_ms=3600000", "大文件上传可能较慢，请耐心等待",
       "大文件上传可能较慢，请耐心等待"},
  };
  auto empty = testing::make_file(files() / "empty.txt", 0);
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string name = "tier" + std::to_string(c.size) + ".bin";
    auto file = testing::make_file(files() / name, c.size);
    const int upload_id = ++id;
    bridge_->send(upload_id, "upload_webdav_local_file",
                  {{"localPath", file.string()}, {"uploadUrl", slow.url("/" + name)}});
    auto of_this = [&](const json::Value& p) {
      return text(p, "file_name") == name;
    };
    auto first = bridge_->next_event(kUp, of_this);
    EXPECT_EQ(text(first, "message"), c.first);
    EXPECT_EQ(u64(first, "file_size"), c.size);
    auto log = bridge_->next_event("log://log", [&](const json::Value& p) {
      return text(p, "message").find("[WebDAV][NativeUpload][session:") != std::string::npos &&
             text(p, "message").find("file=" + name) != std::string::npos;
    });
    EXPECT_NE(text(log, "message").find(c.timeout), std::string::npos) << log;
    auto streaming = bridge_->next_event(kUp, of_this);
    EXPECT_EQ(text(streaming, "message"), c.streaming);
    EXPECT_EQ(u64(streaming, "uploaded_bytes"), 262144u);

    // A second upload while this one runs: its own first event, then the busy text.
    auto busy = bridge_->call(++id, "upload_webdav_local_file",
                              {{"localPath", empty.string()}, {"uploadUrl", slow.url("/e")}});
    EXPECT_EQ(busy["error"], "当前已有文件上传任务进行中");
    auto busy_first = bridge_->next_event(
        kUp, [](const json::Value& p) { return text(p, "file_name") == "empty.txt"; });
    EXPECT_EQ(text(busy_first, "status"), "uploading");

    EXPECT_EQ(bridge_->call(++id, "cancel_webdav_upload", json::Value::object())["ok"], true);
    auto cancelled = bridge_->answer(upload_id);
    EXPECT_EQ(cancelled["error"], "上传已取消");
    auto last = bridge_->next_event(
        kUp, [&](const json::Value& p) { return of_this(p) && text(p, "status") == "error"; });
    EXPECT_EQ(text(last, "message"), "上传已取消");
  }
  // Nothing running: the cancel changes nothing, and the next upload is not cancelled by it.
  EXPECT_EQ(bridge_->call(++id, "cancel_webdav_upload", json::Value::object())["ok"], true);
  ScriptedPeer accepting([](PeerConnection& c) {
    if (auto head = c.read_head()) {
      c.read_body(head->content_length());
      c.send(testing::http_reply(201, "Created", ""));
    }
  });
  auto zero = bridge_->call(++id, "upload_webdav_local_file",
                            {{"localPath", empty.string()}, {"uploadUrl", accepting.url("/e")}});
  EXPECT_EQ(zero["ok"], true) << json::write_compact(zero);
  auto done =
      bridge_->next_event(kUp, [](const json::Value& p) { return text(p, "status") == "success"; });
  EXPECT_EQ(text(done, "file_name"), "empty.txt");
  EXPECT_EQ(u64(done, "file_size"), 0u);
}

TEST_F(WebdavCommands, DownloadBusyAndCancelKeepTheExistingFile) {
  // Announces 10 MB and trickles 1000 bytes each 20 ms until the client leaves.
  ScriptedPeer trickle([](PeerConnection& c) {
    if (!c.read_head()) {
      return;
    }
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n")) {
      return;
    }
    const std::string piece(1000, 't');
    while (c.send(piece)) {
      std::this_thread::sleep_for(20ms);  // the pace of a slow peer
    }
  });
  const fs::path target = files() / "keep.bin";
  std::ofstream(target) << "kept";
  bridge_->send(1, "download_webdav_remote_file",
                {{"downloadUrl", trickle.url("/keep.bin")}, {"savePath", target.string()}});
  auto first = bridge_->next_event(kDown);
  EXPECT_EQ(text(first, "message"), "正在准备下载，暂未获取到文件大小...");
  auto sized = bridge_->next_event(kDown);
  EXPECT_EQ(u64(sized, "file_size"), 10'000'000u);
  auto streaming = bridge_->next_event(kDown);
  EXPECT_GT(u64(streaming, "downloaded_bytes"), 0u);

  const fs::path deep = files() / "a" / "b" / "c" / "other.bin";
  auto busy = bridge_->call(2, "download_webdav_remote_file",
                            {{"downloadUrl", trickle.url("/other.bin")},
                             {"savePath", deep.string()},
                             {"expectedFileSize", 5}});
  EXPECT_EQ(busy["error"], "当前已有文件下载任务进行中");
  EXPECT_TRUE(fs::is_directory(deep.parent_path()));
  auto busy_first = bridge_->next_event(
      kDown, [](const json::Value& p) { return text(p, "file_name") == "other.bin"; });
  EXPECT_EQ(text(busy_first, "message"), "正在准备下载...");

  EXPECT_EQ(bridge_->call(3, "cancel_webdav_download", json::Value::object())["ok"], true);
  EXPECT_EQ(bridge_->answer(1)["error"], "下载已取消");
  auto last =
      bridge_->next_event(kDown, [](const json::Value& p) { return text(p, "status") == "error"; });
  EXPECT_EQ(last, (json::Value{{"file_name", "keep.bin"},
                               {"file_size", 0},
                               {"downloaded_bytes", 0},
                               {"progress", 0},
                               {"status", "error"},
                               {"message", "下载已取消"}}));
  EXPECT_EQ(testing::read_all(target), "kept");
  EXPECT_EQ(testing::names_in(files()), (std::vector<std::string>{"a", "keep.bin"}));
}

}  // namespace
}  // namespace velmora::webdav_client
