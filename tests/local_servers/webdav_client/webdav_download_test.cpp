// The download against scripted loopback peers: the event sequences for known, unknown and
// caller-given sizes, failures that leave an existing file and no temporary one, cancels,
// refused paths, the busy slot and the time-out shortened by the test.
#include <condition_variable>

#include <gtest/gtest.h>

#include "fakes/captured_log.h"
#include "local_servers/webdav_client/scripted_peer.h"
#include "local_servers/webdav_client/transfer_fixture.h"
#include "local_servers/webdav_client/webdav_download.h"

namespace velmora::webdav_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using records::WebdavDownloadProgress;
using testing::PeerConnection;
using testing::ScriptedPeer;

struct Ev {
  std::uint64_t file_size;
  std::uint64_t downloaded;
  std::uint64_t progress;
  std::string status;
  std::string message;

  bool operator==(const Ev&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Ev& e) {
  return os << "{" << e.file_size << "," << e.downloaded << "," << e.progress << "," << e.status
            << "," << e.message << "}";
}

const std::string kPreparing = "正在准备下载...";
const std::string kPreparingUnknown = "正在准备下载，暂未获取到文件大小...";
const std::string kDownloading = "正在下载...";
const std::string kDownloadingUnknown = "正在下载，暂未获取到文件大小...";

class DownloadTest : public ::testing::Test {
protected:
  // A peer that answers every request with `reply`, raw.
  void serve(std::string reply) {
    reply_ = std::move(reply);
    peer_ = std::make_unique<ScriptedPeer>([this](PeerConnection& c) {
      if (auto head = c.read_head()) {
        c.send(reply_);
      }
    });
  }

  std::expected<void, std::string> download(DownloadRequest request) {
    DownloadDeps deps{.slot = &slot_,
                      .emit = [this](const WebdavDownloadProgress& p) { events_(p); },
                      .session_id = "qz-test",
                      .timeout = timeout_};
    return download_webdav_remote_file(request, deps);
  }

  std::vector<Ev> events() const {
    std::vector<Ev> out;
    for (const auto& e : events_.events()) {
      out.push_back({e.file_size, e.downloaded_bytes, e.progress, e.status, e.message});
    }
    return out;
  }

  fs::path save_path() const { return folder_.path() / "out" / "film.mkv"; }

  velmora::testing::TempFolder folder_;
  app::TransferCancelSlot slot_;
  testing::EventLog<WebdavDownloadProgress> events_;
  std::chrono::milliseconds timeout_ = 5s;
  std::string reply_;
  std::unique_ptr<ScriptedPeer> peer_;
};

TEST_F(DownloadTest, EventsFollowTheSizeFromTheHeadOrTheCaller) {
  const std::string body = "0123456789";

  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::uint64_t> expected;
    std::vector<Ev> events;
  };

  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "a\r\n0123456789\r\n0\r\n\r\n";
  const Case cases[] = {
      {"length known",
       testing::http_reply(200, "OK", body),
       std::nullopt,
       {{0, 0, 0, "downloading", kPreparingUnknown},
        {10, 0, 0, "downloading", kDownloading},
        {10, 10, 100, "downloading", kDownloading},
        {10, 10, 100, "success", "下载完成"}}},
      {"size unknown",
       chunked,
       0,
       {{0, 0, 0, "downloading", kPreparingUnknown},
        {0, 0, 0, "downloading", kDownloadingUnknown},
        {0, 10, 0, "downloading", kDownloading},
        {10, 10, 100, "success", "下载完成"}}},
      {"the head's length wins over the caller's",
       testing::http_reply(200, "OK", body),
       50,
       {{50, 0, 0, "downloading", kPreparing},
        {10, 0, 0, "downloading", kDownloading},
        {10, 10, 100, "downloading", kDownloading},
        {10, 10, 100, "success", "下载完成"}}},
      {"the caller's size when the head has none",
       chunked,
       4,
       {{4, 0, 0, "downloading", kPreparing},
        {4, 0, 0, "downloading", kDownloading},
        {4, 10, 100, "downloading", kDownloading},
        {4, 10, 100, "success", "下载完成"}}},
      {"an empty body",
       testing::http_reply(200, "OK", ""),
       std::nullopt,
       {{0, 0, 0, "downloading", kPreparingUnknown},
        {0, 0, 0, "downloading", kDownloadingUnknown},
        {0, 0, 100, "success", "下载完成"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.reply);
    events_.clear();
    fs::remove_all(save_path().parent_path());
    ASSERT_TRUE(
        download({peer_->url("/media/film.mkv"), save_path().string(), c.expected, {}, {}}));
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(testing::read_all(save_path()), c.events.back().downloaded == 0 ? "" : body);
    EXPECT_EQ(testing::names_in(save_path().parent_path()), std::vector<std::string>{"film.mkv"});
    EXPECT_TRUE(testing::slot_is_empty(slot_));
  }
}

TEST_F(DownloadTest, AFailedDownloadLeavesTheExistingFileAndNoTemporaryOne) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;
    bool prefix_only;
  };

  const Case cases[] = {
      {"404 with a long body", testing::http_reply(404, "Not Found", std::string(400, 'n')),
       "下载失败: HTTP 404 Not Found " + std::string(300, 'n') + "...", false},
      {"a status without a phrase", testing::http_reply(599, "Odd", " busy "),
       "下载失败: HTTP 599 <unknown status code> busy", false},
      {"a body cut short",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + std::string(40, 'c'),
       "读取下载数据失败: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.reply);
    events_.clear();
    fs::create_directories(save_path().parent_path());
    std::ofstream(save_path()) << "kept";
    auto result = download({peer_->url("/f"), save_path().string(), 7, {}, {}});
    ASSERT_FALSE(result);
    if (c.prefix_only) {
      EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(events().back(), (Ev{0, 0, 0, "error", result.error()}));
    EXPECT_EQ(testing::read_all(save_path()), "kept");
    EXPECT_EQ(testing::names_in(save_path().parent_path()), std::vector<std::string>{"film.mkv"});
    EXPECT_TRUE(testing::slot_is_empty(slot_));
  }
}

TEST_F(DownloadTest, ACancelTakesEffectAtTheNextPieceAndKeepsTheExistingFile) {
  std::mutex mutex;
  std::condition_variable cv;
  bool cancelled = false;
  peer_ = std::make_unique<ScriptedPeer>([&](PeerConnection& c) {
    if (!c.read_head()) {
      return;
    }
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(1000, 'a'));
    {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return cancelled; });
    }
    c.send(std::string(1000, 'b'));
    c.hold();
  });
  events_.on_event = [&](const WebdavDownloadProgress& p) {
    if (p.downloaded_bytes > 0 && p.status == "downloading") {
      testing::raise_flag(slot_);
      std::lock_guard lock(mutex);
      cancelled = true;
      cv.notify_all();
    }
  };
  fs::create_directories(save_path().parent_path());
  std::ofstream(save_path()) << "kept";
  auto result = download({peer_->url("/f"), save_path().string(), {}, {}, {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "下载已取消");
  EXPECT_EQ(events().back(), (Ev{0, 0, 0, "error", "下载已取消"}));
  EXPECT_EQ(events().at(2), (Ev{2000, 1000, 50, "downloading", kDownloading}));
  EXPECT_EQ(testing::read_all(save_path()), "kept");
  EXPECT_EQ(testing::names_in(save_path().parent_path()), std::vector<std::string>{"film.mkv"});
  EXPECT_TRUE(testing::slot_is_empty(slot_));
}

TEST_F(DownloadTest, ABusySlotRefusesAfterTheFirstEventOnceTheFolderChainExists) {
  auto running = std::make_shared<std::atomic<bool>>(false);
  **slot_.lock() = running;
  const fs::path deep = folder_.path() / "a" / "b" / "c" / "f.bin";
  auto result = download({"http://127.0.0.1:9/f", deep.string(), 3, {}, {}});
  EXPECT_EQ(result.error(), "当前已有文件下载任务进行中");
  EXPECT_EQ(events(), (std::vector<Ev>{{3, 0, 0, "downloading", kPreparing}}));
  EXPECT_TRUE(fs::is_directory(deep.parent_path()));
  EXPECT_FALSE(fs::exists(deep));
  EXPECT_EQ(**slot_.lock(), running);
}

TEST_F(DownloadTest, RefusedSavePathsAndLocalFailuresHaveTheirTexts) {
  const fs::path root = folder_.path();
  std::ofstream(root / "plain") << "x";
  fs::create_directories(root / "taken" / "film.mkv");
  std::ofstream(root / "taken" / "film.mkv" / "inside") << "x";
  serve(testing::http_reply(200, "OK", "data"));

  struct Case {
    std::string save_path;
    std::string error_prefix;
    std::size_t events;
  };

  const Case cases[] = {
      {"", "无效的保存路径: ", 0},
      {(root / "dir/").string(), "无效的保存路径: ", 0},
      {(root / "a/../film.mkv").string(), "无效的保存路径: ", 0},
      {(root / "./film.mkv").string(), "无效的保存路径: ", 0},
      {(root / "film.mkv/..").string(), "无效的保存路径: ", 0},
      {(root / "nul").string() + std::string(1, '\0') + "x", "无效的保存路径: ", 0},
      {(root / "plain" / "film.mkv").string(), "创建下载目录失败: ", 0},
      // A folder in the way of the rename.
      {(root / "taken" / "film.mkv").string(), "刷新本地文件失败: ", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.save_path);
    events_.clear();
    auto result = download({peer_->url("/f"), c.save_path, {}, {}, {}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind(c.error_prefix, 0), 0u) << result.error();
    EXPECT_EQ(events_.events().size(), c.events);
    EXPECT_TRUE(testing::slot_is_empty(slot_));
  }
  EXPECT_EQ(download({peer_->url("/f"), (root / "a/../f").string(), {}, {}, {}}).error(),
            "无效的保存路径: " + (root / "a/../f").string());
  EXPECT_EQ(testing::names_in(root / "taken"), std::vector<std::string>{"film.mkv"});
  EXPECT_EQ(testing::names_in(root / "taken" / "film.mkv"), std::vector<std::string>{"inside"});
}

TEST_F(DownloadTest, RequestFailuresBeforeTheHead) {
  ScriptedPeer stalled([](PeerConnection& c) {
    c.read_head();
    c.hold();
  });
  auto closed_port = [] {
    ScriptedPeer gone([](PeerConnection&) {});
    return gone.url("/f");
  }();
  timeout_ = 300ms;

  struct Case {
    std::string url;
    std::string error_prefix;
  };

  const Case cases[] = {
      {stalled.url("/f"), "下载超时，已等待 300ms"},
      {closed_port, "下载请求失败: "},
      {"http://[::1", "创建下载客户端失败: 无效的目标地址 http://[::1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    events_.clear();
    auto result = download({c.url, save_path().string(), {}, {}, {}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind(c.error_prefix, 0), 0u) << result.error();
    EXPECT_EQ(events().back(), (Ev{0, 0, 0, "error", result.error()}));
    EXPECT_EQ(testing::names_in(save_path().parent_path()), std::vector<std::string>{});
  }
}

TEST_F(DownloadTest, SendsOneGetWithBasicCredentialsAndLogsTheUrlWithoutThem) {
  velmora::testing::CapturedLog log;
  serve(testing::http_reply(200, "OK", "abc"));
  std::string url = peer_->url("/f");
  url.insert(std::string("http://").size(), "tv:s3cret@");
  ASSERT_TRUE(download({url, save_path().string(), {}, std::string("tv"), std::string("pw")}));
  auto head = peer_->heads().at(0);
  EXPECT_EQ(head.method, "GET");
  EXPECT_EQ(head.values("authorization"), std::vector<std::string>{"Basic dHY6cHc="});
  EXPECT_EQ(log.count_containing("s3cret"), 0u);
  EXPECT_NE(log.find("[WebDAV][NativeDownload][session:qz-test] starting file=film.mkv save_path=" +
                     save_path().string() + " download_url=" + peer_->url("/f") +
                     " timeout_ms=5000"),
            "");
  EXPECT_NE(log.find("resolved_size file=film.mkv header_content_length=3 expected_file_size=0 "
                     "effective_file_size=3"),
            "");
  EXPECT_NE(log.find("success file=film.mkv size=3 save_path=" + save_path().string()), "");
}

}  // namespace
}  // namespace velmora::webdav_client
