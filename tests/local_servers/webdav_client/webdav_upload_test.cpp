// The upload against scripted loopback peers: the request it sends, the events, every failure
// of the table, cancels, time-outs shortened by the test, and files that change size under it.
#include <gtest/gtest.h>

#include "fakes/captured_log.h"
#include "local_servers/webdav_client/scripted_peer.h"
#include "local_servers/webdav_client/transfer_fixture.h"
#include "local_servers/webdav_client/webdav_upload.h"

namespace velmora::webdav_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using records::WebdavUploadProgress;
using testing::PeerConnection;
using testing::ScriptedPeer;

// Takes the whole body, then answers `reply`; the body is kept for the test.
struct Receiver {
  std::string reply = testing::http_reply(201, "Created", "");
  std::mutex mutex;
  std::uint64_t received = 0;

  ScriptedPeer::Script script() {
    return [this](PeerConnection& c) {
      auto head = c.read_head();
      if (!head) {
        return;
      }
      std::uint64_t got = c.read_body(head->content_length());
      {
        std::lock_guard lock(mutex);
        received = got;
      }
      c.send(reply);
    };
  }
};

class UploadTest : public ::testing::Test {
protected:
  std::expected<void, std::string> upload(UploadRequest request) {
    UploadDeps deps{.slot = &slot_,
                    .emit = [this](const WebdavUploadProgress& p) { events_(p); },
                    .session_id = "qz-test",
                    .timeouts = timeouts_};
    return upload_webdav_local_file(request, deps);
  }

  // Starts a peer that takes every body whole and answers with `receiver_.reply`.
  void start_receiver() { peer_ = std::make_unique<ScriptedPeer>(receiver_.script()); }

  UploadRequest request_for(const fs::path& file) const {
    return {file.string(), peer_ ? peer_->url("/inbox/f.bin") : "http://127.0.0.1:9/f", {}, {}, {}};
  }

  velmora::testing::TempFolder folder_;
  app::TransferCancelSlot slot_;
  testing::EventLog<WebdavUploadProgress> events_;
  UploadTimeouts timeouts_{5s, 5s, 5s};
  Receiver receiver_;
  std::unique_ptr<ScriptedPeer> peer_;
};

TEST_F(UploadTest, SendsOnePutWithItsHeadersInOrderAndDropsFramingOnes) {
  velmora::testing::CapturedLog log;
  start_receiver();
  auto file = testing::make_file(folder_.path() / "clip.mp4", 1000, 'v');
  UploadRequest request = request_for(file);
  request.username = "tv";
  request.headers = std::map<std::string, std::string>{{"Content-Type", "video/mp4"},
                                                       {"X-QZC-Device-Id", "pc-1"},
                                                       {"content-length", "5"},
                                                       {"Transfer-Encoding", "chunked"},
                                                       {"HOST", "elsewhere"}};
  ASSERT_TRUE(upload(request)) << "the upload fails";

  auto heads = peer_->heads();
  ASSERT_EQ(heads.size(), 1u);
  const auto& head = heads[0];
  EXPECT_EQ(head.method, "PUT");
  EXPECT_EQ(head.target, "/inbox/f.bin");
  EXPECT_EQ(head.values("content-type"),
            (std::vector<std::string>{"application/octet-stream", "video/mp4"}));
  EXPECT_EQ(head.values("content-length"), std::vector<std::string>{"1000"});
  EXPECT_EQ(head.values("authorization"), std::vector<std::string>{"Basic dHY6"});
  EXPECT_EQ(head.values("x-qzc-device-id"), std::vector<std::string>{"pc-1"});
  EXPECT_TRUE(head.values("transfer-encoding").empty());
  EXPECT_TRUE(head.values("expect").empty());
  EXPECT_EQ(head.values("host").size(), 1u);
  EXPECT_NE(head.values("host").front(), "elsewhere");
  // Our headers in the order they were added, the page's after them.
  std::vector<std::string> ours;
  for (const auto& [name, value] : head.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower == "content-type" || lower == "content-length" || lower == "authorization" ||
        lower == "x-qzc-device-id") {
      ours.push_back(lower);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"content-type", "content-length", "authorization",
                                            "content-type", "x-qzc-device-id"}));
  EXPECT_EQ(receiver_.received, 1000u);
  EXPECT_EQ(log.count_containing("dropped header"), 3u);

  auto events = events_.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message, "正在准备上传...");
  EXPECT_EQ(events[0].uploaded_bytes, 0u);
  EXPECT_EQ(events[1].message, "正在上传...");
  EXPECT_EQ(events[1].uploaded_bytes, 1000u);
  EXPECT_EQ(events[1].progress, 100u);
  EXPECT_EQ(events[2].status, "success");
  EXPECT_EQ(events[2].message, "上传完成");
  EXPECT_NE(log.find("[WebDAV][NativeUpload][session:qz-test] starting file=clip.mp4 size=1000 "
                     "upload_url=" +
                     peer_->url("/inbox/f.bin") + " timeout_ms=5000"),
            "");
  EXPECT_NE(log.find("success file=clip.mp4 size=1000 status=201 Created"), "");
  EXPECT_TRUE(testing::slot_is_empty(slot_));
}

TEST_F(UploadTest, AnswersOutside2xxFailWithTheStatusTextAndTheShortenedBody) {
  struct Case {
    int status;
    const char* reason;
    std::string body;
    std::string error;  // empty: success
  };

  const std::string long_body = "  " + std::string(400, 'x') + "\n";
  const Case cases[] = {
      {404, "Not Found", long_body,
       "上传失败: HTTP 404 Not Found " + std::string(300, 'x') + "..."},
      {599, "Whatever", "busy", "上传失败: HTTP 599 <unknown status code> busy"},
      {401, "Unauthorized", "", "上传失败: HTTP 401 Unauthorized "},
      {204, "No Content", "", ""},
      {207, "Multi-Status", "<multistatus/>", ""},
  };
  start_receiver();
  auto file = testing::make_file(folder_.path() / "a.txt", 10, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    receiver_.reply = testing::http_reply(c.status, c.reason, c.body);
    events_.clear();
    auto result = upload(request_for(file));
    auto events = events_.events();
    ASSERT_FALSE(events.empty());
    if (c.error.empty()) {
      EXPECT_TRUE(result);
      EXPECT_EQ(events.back().status, "success");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(events.back().status, "error");
      EXPECT_EQ(events.back().message, c.error);
      EXPECT_EQ(events.back().uploaded_bytes, 10u);
      EXPECT_EQ(events.back().progress, 100u);
    }
    EXPECT_TRUE(testing::slot_is_empty(slot_));
  }
}

TEST_F(UploadTest, FailuresBeforeTheRequestSendTheirTextAndOnlyTheEventsTheyOwe) {
  auto file = testing::make_file(folder_.path() / "a.txt", 10, 'a');
  fs::create_directories(folder_.path() / "dir");
  auto closed_port = [] {
    // A port that was just free: nothing listens there.
    ScriptedPeer gone([](PeerConnection&) {});
    return gone.url("/f");
  }();

  struct Case {
    std::string local_path;
    std::string url;
    std::map<std::string, std::string> headers;
    std::string error_prefix;
    std::size_t events;  // the first event, plus an error event when the request was tried
  };

  const Case cases[] = {
      {(folder_.path() / "dir/").string(), closed_port, {}, "无效的文件路径: ", 0},
      {(folder_.path() / "..").string(), closed_port, {}, "无效的文件路径: ", 0},
      {(folder_.path() / "missing").string(), closed_port, {}, "读取文件信息失败: ", 0},
      {(folder_.path() / "dir").string(), closed_port, {}, "不是有效文件: ", 0},
      {file.string(), "http://[::1", {}, "创建上传客户端失败: 无效的目标地址 http://[::1: ", 1},
      {file.string(), closed_port, {}, "上传请求失败: ", 2},
      {file.string(), closed_port, {{"bad name", "x"}}, "上传请求失败: ", 2},
      {file.string(), closed_port, {{"X-Ok", "line\r\nbreak"}}, "上传请求失败: ", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local_path + " " + c.url);
    events_.clear();
    auto result = upload({c.local_path, c.url, {}, {}, c.headers});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind(c.error_prefix, 0), 0u) << result.error();
    auto events = events_.events();
    ASSERT_EQ(events.size(), c.events);
    if (c.events == 2) {
      EXPECT_EQ(events[1].status, "error");
      EXPECT_EQ(events[1].message, result.error());
      EXPECT_EQ(events[1].uploaded_bytes, 0u);
      EXPECT_EQ(events[1].progress, 0u);
    }
    EXPECT_TRUE(testing::slot_is_empty(slot_));
  }
  EXPECT_EQ(upload({"", closed_port, {}, {}, {}}).error(), "无效的文件路径: ");
  EXPECT_EQ(upload({(folder_.path() / "dir").string(), closed_port, {}, {}, {}}).error(),
            "不是有效文件: " + (folder_.path() / "dir").string());
}

TEST_F(UploadTest, ASecondUploadIsRefusedAfterItsFirstEventAndLeavesTheRunningOneAlone) {
  auto file = testing::make_file(folder_.path() / "a.txt", 10, 'a');
  auto running = std::make_shared<std::atomic<bool>>(false);
  **slot_.lock() = running;
  auto result = upload({file.string(), "http://127.0.0.1:9/f", {}, {}, {}});
  EXPECT_EQ(result.error(), "当前已有文件上传任务进行中");
  auto events = events_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, "uploading");
  EXPECT_EQ(events[0].progress, 0u);
  EXPECT_EQ(**slot_.lock(), running);
  EXPECT_FALSE(running->load());
}

// A peer that takes 64 KiB each 10 ms: a cancel raised at the first chunk lands long before the
// body could be complete.
ScriptedPeer::Script slow_reader() {
  return [](PeerConnection& c) {
    auto head = c.read_head();
    if (!head) {
      return;
    }
    if (c.read_body(head->content_length(), 65536, 10ms) == head->content_length()) {
      c.send(testing::http_reply(201, "Created", ""));
    }
  };
}

TEST_F(UploadTest, ACancelStopsAtTheNextChunkAndACancelBeforeTheStartChangesNothing) {
  peer_ = std::make_unique<ScriptedPeer>(slow_reader());
  auto file = testing::make_file(folder_.path() / "big.bin", 50u << 20);

  // Raised at the first event, before the upload holds the slot: no effect on it.
  events_.on_event = [this](const WebdavUploadProgress& p) {
    if (p.status == "uploading" && p.uploaded_bytes == 0) {
      testing::raise_flag(slot_);
    }
    if (p.uploaded_bytes == 262144) {
      testing::raise_flag(slot_);
    }
  };
  auto result = upload(request_for(file));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "上传已取消");
  auto events = events_.events();
  ASSERT_EQ(events.size(), 3u);
  // Each call hands out at most 256 KiB.
  EXPECT_EQ(events[1].uploaded_bytes, 262144u);
  EXPECT_EQ(events[2].status, "error");
  EXPECT_EQ(events[2].message, "上传已取消");
  EXPECT_EQ(events[2].uploaded_bytes, 262144u);
  EXPECT_EQ(events[2].progress, 0u);
  EXPECT_TRUE(testing::slot_is_empty(slot_));
}

TEST_F(UploadTest, TheTierTimeOutEndsAStalledExchange) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.read_head();
    c.hold();
  });
  timeouts_ = {300ms, 5s, 5s};
  auto file = testing::make_file(folder_.path() / "a.txt", 10, 'a');
  auto result = upload({file.string(), peer.url("/f"), {}, {}, {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "上传超时，已等待 300ms");
  EXPECT_EQ(events_.events().back().message, "上传超时，已等待 300ms");
}

TEST_F(UploadTest, AnEmptyFileSendsAnEmptyBodyAndNoStreamingEvent) {
  start_receiver();
  auto file = testing::make_file(folder_.path() / "empty", 0);
  ASSERT_TRUE(upload(request_for(file)));
  EXPECT_EQ(peer_->heads().at(0).values("content-length"), std::vector<std::string>{"0"});
  auto events = events_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].status, "success");
  EXPECT_EQ(events[1].progress, 100u);
  EXPECT_EQ(events[1].file_size, 0u);
}

TEST_F(UploadTest, TheBodyKeepsTheAnnouncedLengthWhenTheFileChangesSize) {
  start_receiver();
  auto file = testing::make_file(folder_.path() / "moving", 600'000, 'm');
  // The size is taken before the first event; the file changes right after it.
  events_.on_event = [&](const WebdavUploadProgress& p) {
    if (p.uploaded_bytes == 0 && p.status == "uploading") {
      std::ofstream(file, std::ios::app | std::ios::binary) << std::string(1000, 'g');
    }
  };
  ASSERT_TRUE(upload(request_for(file)));
  EXPECT_EQ(receiver_.received, 600'000u);
  EXPECT_EQ(events_.events().back().uploaded_bytes, 600'000u);

  testing::make_file(file, 600'000, 'm');
  events_.clear();
  events_.on_event = [&](const WebdavUploadProgress& p) {
    if (p.uploaded_bytes == 0 && p.status == "uploading") {
      fs::resize_file(file, 300'000);
    }
  };
  auto shrunk = upload(request_for(file));
  ASSERT_FALSE(shrunk);
  EXPECT_EQ(shrunk.error(), "上传请求失败: the file ended after 300000 of 600000 bytes");
  EXPECT_EQ(events_.events().back().uploaded_bytes, 300'000u);
}

TEST_F(UploadTest, TheEndClearsTheSlotOnlyWhileItHoldsThisUploadsFlag) {
  start_receiver();
  auto file = testing::make_file(folder_.path() / "a.txt", 10, 'a');
  auto other = std::make_shared<std::atomic<bool>>(false);
  events_.on_event = [&](const WebdavUploadProgress& p) {
    if (p.uploaded_bytes == 10 && p.status == "uploading") {
      **slot_.lock() = other;  // an equal, false flag of someone else
    }
  };
  ASSERT_TRUE(upload(request_for(file)));
  EXPECT_EQ(**slot_.lock(), other);
}

TEST_F(UploadTest, ALoggedUrlLosesItsCredentials) {
  velmora::testing::CapturedLog log;
  start_receiver();
  auto file = testing::make_file(folder_.path() / "a.txt", 10, 'a');
  std::string url = peer_->url("/f");
  url.insert(std::string("http://").size(), "tv:s3cret@");
  ASSERT_TRUE(upload({file.string(), url, {}, {}, {}}));
  EXPECT_NE(log.find("upload_url=" + peer_->url("/f") + " "), "");
  EXPECT_EQ(log.count_containing("s3cret"), 0u);
  EXPECT_EQ(peer_->heads().at(0).values("authorization"),
            std::vector<std::string>{"Basic dHY6czNjcmV0"});
}

}  // namespace
}  // namespace velmora::webdav_client
