// A feedback service on loopback and an upload session wired to it, with a log folder of its
// own, a fixed identity and a runtime of two worker threads.
#pragma once

#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "fakes/loopback_http_server.h"
#include "fakes/temp_folder.h"
#include "feedback/upload_session.h"

namespace velmora::feedback {

class FeedbackServiceTest : public ::testing::Test {
protected:
  using Handler = velmora::testing::LoopbackHttpServer::Handler;

  void start_service(Handler handler) {
    service_ = std::make_unique<velmora::testing::LoopbackHttpServer>(std::move(handler));
    base_url_ = service_->base() + "/orvaneapi";
  }

  // Answers save with feedbackId 77 and upload with the log address.
  static velmora::testing::CannedReply happy(const velmora::testing::HttpExchange& ex) {
    if (ex.target.ends_with("/save")) {
      return {200, "OK", R"({"code":0,"data":{"feedbackId":77}})"};
    }
    return {200, "OK", R"({"success":true,"code":200,"result":"https://logs/77.zip"})"};
  }

  void SetUp() override {
    logs_ = folder_.path() / "logs";
    std::filesystem::create_directories(logs_);
    std::ofstream(logs_ / "velmoracast.log") << "[2025-03-04][10:11:12][INFO][t] hello\n";
    temp_root_ = folder_.path() / "tmp";
    std::filesystem::create_directories(temp_root_);

    deps_.bundle.log_dir = [this] {
      return diagnostics::PathResult(logs_);
    };
    deps_.bundle.now_utc = [] {
      return std::time_t(1741083072);
    };
    deps_.settings = [this] {
      FeedbackSettings s;
      s.base_url = base_url_;
      s.credentials = {"TESTKEY1", "0123456789abcdef0123456789abcdef"};
      return s;
    };
    deps_.app_version = "1.5.663";
    deps_.package_name = "tv.zuno.velmora.cast.pc";
    deps_.channel = [] {
      return std::string("official");
    };
    deps_.version_code = [](const std::string&) {
      return std::int64_t(1005663);
    };
    deps_.dynamic_code = [](const std::string&) {
      return std::string("15663");
    };
    deps_.list_adapters = [] {
      return std::vector<records::NetworkAdapterInfo>{
          {"1", "eth0", "ethernet", "10.0.0.2", "00:00:00:00:00:00", "connected", {}, {}, {}},
          {"2", "wlan0", "wifi", "10.0.0.3", "AA:BB:CC:DD:EE:01", "connected", {}, {}, {}}};
    };
    deps_.system_mac = [] {
      return std::optional<std::string>();
    };
    deps_.host_name = [] {
      return std::optional<std::string>("test-host");
    };
    deps_.make_private_dir = [this]() -> std::expected<std::filesystem::path, std::string> {
      auto dir = temp_root_ / ("private" + std::to_string(++private_dirs_));
      std::filesystem::create_directory(dir);
      return dir;
    };
    deps_.blocking = &pool_;
    deps_.cancel_poll = std::chrono::milliseconds(20);
    worker_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    work_.reset();
    worker_.join();
    pool_.join();
  }

  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
  }

  UploadOutcome run_session(std::int32_t type_id) {
    return spawn(start_feedback_upload_session(deps_, slot_, type_id)).get();
  }

  bool temp_root_is_empty() const { return std::filesystem::is_empty(temp_root_); }

  velmora::testing::TempFolder folder_;
  std::filesystem::path logs_;
  std::filesystem::path temp_root_;
  int private_dirs_ = 0;
  std::unique_ptr<velmora::testing::LoopbackHttpServer> service_;
  std::string base_url_ = "http://127.0.0.1:9/orvaneapi";
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  boost::asio::thread_pool pool_{2};
  std::thread worker_;
  local_files::CancelSlot slot_;
  UploadDeps deps_;
};

}  // namespace velmora::feedback
