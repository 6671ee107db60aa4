#include <string>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/session_id.h"
#include "fakes/captured_log.h"
#include "feedback/feedback_fixture.h"
#include "feedback/upload_session.h"

namespace velmora::feedback {
namespace {

using velmora::testing::CannedReply;
using velmora::testing::HttpExchange;

// The value of one multipart part, by name.
std::string part(const HttpExchange& ex, const std::string& name) {
  auto at = ex.body.find("name=\"" + name + "\"");
  if (at == std::string::npos) {
    return "<missing>";
  }
  auto start = ex.body.find("\r\n\r\n", at) + 4;
  auto end = ex.body.find("\r\n--", start);
  return ex.body.substr(start, end - start);
}

TEST_F(FeedbackServiceTest, UploadsTheBundleAndAnswersTheResult) {
  start_service(happy);
  velmora::testing::CapturedLog log;
  auto outcome = run_session(4);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->feedback_id, 77);
  EXPECT_EQ(outcome->log_url, "https://logs/77.zip");
  EXPECT_FALSE(outcome->skipped);
  EXPECT_TRUE(outcome->file_name.starts_with("velmoracast_feedback_logs_"));
  EXPECT_TRUE(outcome->file_name.ends_with("_" + std::to_string(::getpid()) + ".zip"));

  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/orvaneapi/api/v1/zero/user/feedback/save");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(
      requests[0].body,
      R"({"developer":{"apikey":"TESTKEY1","secretkey":"0123456789abcdef0123456789abcdef",)"
      R"("packagename":"tv.zuno.velmora.cast.pc","vername":"1.5.663","vercode":1005663,)"
      R"("dynamicCode":"15663"},"user":{"userToken":"","nickname":"","appId":"aabbccddee01"},)"
      R"("device":{"mac":"AA:BB:CC:DD:EE:01","dnum":"PC_AABBCCDDEE01",)"
      R"("model":"Desktop-windows","brand":"PC","ovMac":"00:00:00:00:00:00",)"
      R"("ovWifiMac":"AA:BB:CC:DD:EE:01","androidId":"test-host"},)"
      R"("param":{"channelCode":"official"},)"
      R"("ovApp":{"packageName":"tv.zuno.velmora.cast.pc","versionName":"1.5.663"},"data":4})");

  const HttpExchange& upload = requests[1];
  EXPECT_EQ(upload.target, "/orvaneapi/api/v1/zero/user/feedback/uploadLog");
  EXPECT_TRUE(upload.header("content-type").starts_with("multipart/form-data; boundary="));
  auto id_at = upload.body.find("name=\"feedbackId\"");
  auto name_at = upload.body.find("name=\"fileName\"");
  auto file_at = upload.body.find("name=\"file\"; filename=\"" + outcome->file_name + "\"");
  ASSERT_NE(file_at, std::string::npos);
  EXPECT_LT(id_at, name_at);
  EXPECT_LT(name_at, file_at);
  EXPECT_EQ(part(upload, "feedbackId"), "77");
  EXPECT_EQ(part(upload, "fileName"), outcome->file_name);
  EXPECT_NE(upload.body.find("Content-Type: application/zip\r\n\r\nPK\x03\x04", file_at),
            std::string::npos);

  const std::string tag = "[Feedback][Upload][session:" + app::format_file_stamp() + "] ";
  EXPECT_EQ(log.find("starting"),
            "info|" + tag + "starting type_id=4 file_name=" + outcome->file_name);
  EXPECT_EQ(log.find("success"), "info|" + tag + "success type_id=4 feedback_id=77 file_name=" +
                                     outcome->file_name + " log_url=https://logs/77.zip");
  EXPECT_EQ(log.count_containing("0123456789abcdef0123456789abcdef"), 0u);
  EXPECT_TRUE(temp_root_is_empty());
  EXPECT_FALSE(slot_.lock().value()->has_value());
}

TEST_F(FeedbackServiceTest, CancelWhileTheSaveStallsEndsQuicklyAndFreesTheSlot) {
  start_service([](const HttpExchange&) {
    CannedReply r;
    r.stall = true;
    return r;
  });
  velmora::testing::CapturedLog log;
  auto first = spawn(start_feedback_upload_session(deps_, slot_, 4));
  ASSERT_TRUE(service_->wait_for_requests(1));

  // A second start while the first runs is refused and logs nothing.
  auto second = spawn(start_feedback_upload_session(deps_, slot_, 100)).get();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "当前已有日志上传任务进行中");
  EXPECT_EQ(log.count_containing("type_id=100"), 0u);

  ASSERT_TRUE(local_files::cancel_transfer(slot_));
  auto outcome = first.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "已取消上传日志");
  EXPECT_EQ(log.count_containing("failed type_id=4"), 1u);
  EXPECT_TRUE(temp_root_is_empty());
  EXPECT_FALSE(slot_.lock().value()->has_value());
  // The dropped connection reaches the server.
  EXPECT_TRUE(service_->wait_for_stalled_disconnects(1));
}

TEST_F(FeedbackServiceTest, CancelDuringBundlingSendsNoRequest) {
  start_service(happy);
  deps_.bundle.on_entry_packed = [this](const std::string&) {
    ASSERT_TRUE(local_files::cancel_transfer(slot_));
  };
  auto outcome = run_session(101);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "已取消上传日志");
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_TRUE(temp_root_is_empty());
  // A new upload may start at once and is not cancelled by the old request.
  deps_.bundle.on_entry_packed = nullptr;
  EXPECT_TRUE(run_session(4));
}

TEST_F(FeedbackServiceTest, ServiceErrorsAreAnsweredAndTheZipRemoved) {
  start_service([](const HttpExchange& ex) {
    if (ex.target.ends_with("/save")) {
      return CannedReply{500, "Internal Server Error", std::string(1000, 'e')};
    }
    return CannedReply{};
  });
  auto outcome = run_session(4);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            "保存反馈信息失败: HTTP 500 Internal Server Error " + std::string(300, 'e') + "...");
  EXPECT_EQ(service_->requests().size(), 1u);
  EXPECT_TRUE(temp_root_is_empty());
}

// A loopback port held bound but not listening: connecting to it is refused, and no other test
// on the machine can start a server on it meanwhile (a fixed port such as 1 may be in use).
class RefusingPort {
public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }

  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  ~RefusingPort() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  int port() const { return port_; }

private:
  int fd_;
  int port_ = 0;
};

TEST_F(FeedbackServiceTest, UnreachableServiceGivesTheTransportText) {
  const RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  base_url_ = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/orvaneapi";
  auto outcome = run_session(4);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("error sending request for url (")) << outcome.error();
  EXPECT_TRUE(temp_root_is_empty());
}

struct ReplyCase {
  int status;
  std::string body;
  std::string expected;  // "=<value>" for success, else the error
};

TEST(EvaluateSaveReply, Table) {
  const ReplyCase cases[] = {
      {200, R"({"code":0,"data":{"feedbackId":9}})", "=9"},
      {200, R"({"code":0,"data":{"feedbackId":-3}})", "=-3"},
      {200, R"({"code":5})", "保存反馈信息失败，code=5"},
      {200, R"({"code":5,"message":"签名错误"})", "签名错误"},
      {200, R"({"code":0})", "反馈接口未返回 feedbackId"},
      {200, R"({"code":0,"data":{}})", "反馈接口未返回 feedbackId"},
      {404, " not here ", "保存反馈信息失败: HTTP 404 Not Found not here"},
      {299, "x", "=?"},  // 2xx is accepted: the body then decides
  };
  for (const auto& c : cases) {
    auto got = evaluate_save_reply(c.status, c.body);
    if (c.expected == "=?") {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with("解析反馈保存响应失败: ")) << got.error();
      EXPECT_TRUE(got.error().ends_with(" x"));
    } else if (c.expected.starts_with("=")) {
      ASSERT_TRUE(got) << c.body << " " << got.error();
      EXPECT_EQ(std::to_string(*got), c.expected.substr(1));
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error(), c.expected);
    }
  }
}

TEST(EvaluateUploadReply, Table) {
  const ReplyCase cases[] = {
      {200, R"({"success":true,"code":200,"result":"u"})", "=u"},
      {200, R"({"success":true,"code":200})", "="},
      {200, R"({"success":true,"code":0})", "上传日志失败，code=0"},
      {200, R"({"success":false,"code":200,"message":"满了"})", "满了"},
      {502, "", "上传日志失败: HTTP 502 Bad Gateway "},
  };
  for (const auto& c : cases) {
    auto got = evaluate_upload_reply(c.status, c.body);
    if (c.expected.starts_with("=")) {
      ASSERT_TRUE(got) << c.body << " " << got.error();
      EXPECT_EQ(*got, c.expected.substr(1));
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error(), c.expected);
    }
  }
  auto unreadable = evaluate_upload_reply(200, "{}");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("解析日志上传响应失败: "));
  EXPECT_TRUE(unreadable.error().ends_with(" {}"));
}

TEST(FeedbackZipName, UsesLocalTimeMillisecondsAndPid) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 10;
  tm.tm_min = 11;
  tm.tm_sec = 12;
  tm.tm_isdst = -1;
  auto when =
      std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(7);
  EXPECT_EQ(feedback_zip_name(when, 4242),
            "velmoracast_feedback_logs_20250304_101112_007_4242.zip");
}

}  // namespace
}  // namespace velmora::feedback
