// The runtime against the real MediaServer stand-in, inside a network namespace of the test's
// own so that its fixed ports meet nobody else's.
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <sched.h>

#include "base/process.h"
#include "fakes/build_dir.h"
#include "fakes/rtsp_host.h"
#include "fakes/temp_folder.h"
#include "records/app_paths.h"
#include "rtsp/log_forwarder.h"
#include "rtsp/media_server.h"
#include "rtsp/media_server_api.h"
#include "rtsp/snapshot.h"

namespace velmora::rtsp {
namespace {

namespace asio = boost::asio;

class MediaServerStandInTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Before any thread of the test starts: they all inherit the namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
      GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
    }
    base::ProcessSpec lo_up;
    lo_up.argv = {"ip", "link", "set", "lo", "up"};
    auto up = base::run(lo_up);
    ASSERT_TRUE(up && up->status.code == 0);
    // Made only now: a pool's threads start with it, and must be inside the namespace.
    pool_.emplace(2);
    t_.host.io = &io_;
    t_.host.blocking = &*pool_;
    for (int i = 0; i < 2; ++i) {
      workers_.emplace_back([this] { io_.run(); });
    }
  }

  void TearDown() override {
    work_.reset();
    for (auto& w : workers_) {
      w.join();
    }
    if (pool_) {
      pool_->join();
    }
  }

  velmora::testing::TempFolder data_;
  velmora::testing::TestRtspHost t_{velmora::testing::build_dir() / "src" / "bin" / "mediaserver",
                                    data_.path()};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::optional<asio::thread_pool> pool_;
  std::vector<std::thread> workers_;
};

TEST_F(MediaServerStandInTest, StartsWithOurSecretAnswersAndStops) {
  auto plan = plan_media_server_launch(t_.host);
  ASSERT_TRUE(plan) << plan.error();
  auto started = start_media_server(t_.host, *plan);
  ASSERT_TRUE(started) << started.error();
  auto child = started->program;
  // Ends with the test, whichever way it leaves.
  std::shared_ptr<void> stop_at_end(nullptr, [child](void*) { stop_child_program(child); });
  spawn_log_forwarder(t_.host, std::move(started->output), "ffmpeg-log", "RTSP ZLMediaKit");

  auto listening =
      asio::co_spawn(io_, wait_for_media_server_listener(t_.host, 8554), asio::use_future).get();
  ASSERT_TRUE(listening) << listening.error();

  // The secret written into config.ini is the one the server takes.
  const MediaServerApi api = media_server_api(t_.host);
  auto listed = query_zlm_media_list(api, "rtsp://127.0.0.1:8554/live/none");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_FALSE(*listed);
  MediaServerApi wrong = api;
  wrong.secret = "4f0e8a2d-96c1-4b7e-8d53-e1a6c70b9f42";
  auto refused = query_zlm_media_list(wrong, "rtsp://127.0.0.1:8554/live/none");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find(api.secret), std::string::npos);
  EXPECT_EQ(refused.error().find(wrong.secret), std::string::npos);

  // The snapshot asks the running server.
  const auto file = data_.path() / "snapshot.json";
  ASSERT_TRUE(build_rtsp_debug_snapshot(t_.host, file));
  auto snapshot = json::Value::parse(paths::read_file(file).value());
  EXPECT_EQ(snapshot["mediamtx_observation"]["metrics_available"], true);

  const auto status = stop_child_program(child);
  EXPECT_TRUE(status.code.has_value() || status.signal == SIGTERM) << status.signal;
  ASSERT_TRUE(t_.events->wait_until([](const auto& events) {
    for (const auto& [name, payload] : events) {
      if (payload.is_string() && payload.template get<std::string>().starts_with(
                                     "[RTSP ZLMediaKit EXIT] Process terminated with code ")) {
        return true;
      }
    }
    return false;
  }));
  // Nothing the server printed carries the secret.
  for (const auto& payload : t_.events->named("ffmpeg-log")) {
    EXPECT_EQ(payload.get<std::string>().find(t_.host.media_server_secret), std::string::npos)
        << payload;
  }
}

}  // namespace
}  // namespace velmora::rtsp
