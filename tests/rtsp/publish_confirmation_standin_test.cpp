// The publish confirmation of a real publisher: MediaServer takes the stream while the
// confirmation asks a scripted API that lists nothing. The whole process runs in a network
// namespace of its own, so MediaServer's fixed ports are its alone.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/gst_ptr.h"
#include "base/process.h"
#include "fakes/build_dir.h"
#include "fakes/temp_folder.h"
#include "rtsp/publish_confirmation.h"
#include "rtsp/scripted_api.h"

namespace velmora::rtsp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::HttpExchange;
using velmora::testing::LoopbackHttpServer;

constexpr const char* kSecret = "7d2e3f4a-5b6c-4d7e-8f9a-0b1c2d3e4f5a";

bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// Before main, while the process has one thread: every later thread and child inherits it.
const bool kIsolated = ::unshare(CLONE_NEWNET) == 0 && bring_loopback_up();

std::vector<std::string> lines_with(const std::vector<std::string>& lines, std::string_view part) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}

TEST(PublishConfirmationStandIn, StreamTakenByAnotherServerTimesOutAfterPlaying) {
  if (!kIsolated) {
    GTEST_SKIP() << "no network namespace of our own: " << std::strerror(errno);
  }
  gst_init(nullptr, nullptr);
  velmora::testing::TempFolder folder;
  const fs::path ini = folder.path() / "config.ini";
  std::ofstream(ini) << "[api]\nport=39345\nsecret=" << kSecret << "\n\n[rtsp]\nport=8554\n";
  base::ProcessSpec launch;
  launch.argv = {
      (velmora::testing::build_dir() / "src" / "bin" / "mediaserver" / "MediaServer").string(),
      "-c",
      ini.string(),
      "--log-dir",
      (folder.path() / "log").string(),
      "-l",
      "0",
      "-m",
      "3"};
  launch.stdout_mode = base::Stdio::null;
  launch.stderr_mode = base::Stdio::null;
  auto server = base::Process::spawn(launch);
  ASSERT_TRUE(server) << server.error();
  const MediaServerApi stand_in{.port = 39345, .secret = kSecret};
  const std::string url = "rtsp://127.0.0.1:8554/live/tv";
  const auto up_by = std::chrono::steady_clock::now() + 10s;
  while (!query_zlm_media_list(stand_in, url) && std::chrono::steady_clock::now() < up_by) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(query_zlm_media_list(stand_in, url).has_value()) << "MediaServer never answered";

  LoopbackHttpServer nothing(
      [](const HttpExchange&) { return testing::ok_json(R"({"code":0,"data":[]})"); });
  GError* error = nullptr;
  base::GstPtr<GstElement> pipeline(gst_parse_launch(
      ("videotestsrc is-live=true ! video/x-raw,width=640,height=360,framerate=30/1 ! "
       "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 ! h264parse ! "
       "rtspclientsink protocols=tcp location=" +
       url)
          .c_str(),
      &error));
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  boost::asio::io_context io;
  boost::asio::thread_pool pool(2);
  std::vector<std::string> lines;
  std::optional<std::expected<void, std::string>> outcome;
  PublishConfirmationDeps deps;
  deps.readiness.blocking = &pool;
  deps.readiness.api = [port = nothing.port()] {
    return testing::api_at(port, kSecret);
  };
  deps.log = [&lines](const std::string& line) {
    lines.push_back(line);
  };
  boost::asio::co_spawn(
      io, [&]() { return confirm_rtsp_publish(deps, "monitor", pipeline.get(), url); },
      [&](std::exception_ptr thrown, std::expected<void, std::string> result) {
        ASSERT_FALSE(thrown);
        outcome = std::move(result);
      });
  io.run();
  pool.join();
  // MediaServer had the stream all along; only the scripted API never listed it.
  EXPECT_EQ(query_zlm_media_list(stand_in, url), true);
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  server->stop(base::kStopGrace);

  std::vector<std::string> polls;
  for (const std::string& line : lines_with(lines, "warmup probe")) {
    polls.push_back(line.substr(line.find(" poll="), line.find(" elapsed=") - line.find(" poll=")));
  }
  EXPECT_EQ(polls,
            (std::vector<std::string>{" poll=1", " poll=10", " poll=20", " poll=30", " poll=40"}));
  EXPECT_FALSE(lines_with(lines, "warmup state [monitor]: Paused -> Playing").empty());
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_TRUE(outcome->error().starts_with(
      "timed out waiting for rtsp stream to publish: " + url +
      " (pipeline reached Playing but ZLMediaKit never observed the stream)"))
      << outcome->error();
  EXPECT_EQ(outcome->error().find("; last publish probe error: "), std::string::npos);
  EXPECT_TRUE(outcome->error().ends_with(
      "; target summary: path=live/tv published=false player_sessions=0 metrics_available=true "
      "media_sources=0 rtsp_sessions=0 note=ZLMediaKit API is reachable, but no RTSP stream "
      "matched the active path live/tv metrics=zlm:getMediaList matched_streams=0"))
      << outcome->error();
}

}  // namespace
}  // namespace velmora::rtsp
