// Test helper: a sender's real run in a world of the test's own. The process enters a network
// namespace of its own (the MediaServer stand-in's ports are fixed), gets a private Xvfb and
// PulseAudio, and a runtime whose threads and children live in that namespace. Resources and
// child programs come from the folder the stand-in is built into (VELMORA_MEDIA_SERVER_DIR).
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <sched.h>

#include "app/managed_states.h"
#include "base/process.h"
#include "fakes/private_pulse.h"
#include "fakes/private_xvfb.h"
#include "fakes/temp_folder.h"
#include "records/json/value.h"
#include "rtsp/gst_sender/stop.h"
#include "rtsp/host.h"

namespace velmora::rtsp::testing_support {

class SenderRunFixture : public ::testing::Test {
protected:
  // Derived fixtures call this first and return when it skipped or failed.
  void SetUp() override {
    using namespace std::chrono_literals;
    if (::unshare(CLONE_NEWNET) != 0) {
      GTEST_SKIP() << "no network namespace of our own: " << std::strerror(errno);
    }
    base::ProcessSpec lo_up;
    lo_up.argv = {"ip", "link", "set", "lo", "up"};
    auto up = base::run(lo_up, 10s);
    ASSERT_TRUE(up && up->status.shell_code() == 0);

    // No session bus: one started on our private display would end this process (GLib raises
    // SIGTERM when it goes) once that display stops.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    std::string why;
    bool missing = false;
    xvfb_ = velmora::testing::PrivateXvfb::start(why, missing);
    ASSERT_TRUE(xvfb_) << why;
    auto pulse = velmora::testing::PrivatePulse::start();
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    pulse_->use_in_this_process();

    host_.state = &state_;
    host_.emit = [this](const std::string& name, const json::Value& payload) {
      auto received = json::parse(json::write_compact(payload));  // as the page gets it
      std::lock_guard lock(mutex_);
      events_.emplace_back(name, received ? *received : payload);
    };
    // Made after the namespace: every thread they start (and every child) lives in it.
    io_ = std::make_unique<boost::asio::io_context>();
    work_.emplace(boost::asio::make_work_guard(*io_));
    blocking_ = std::make_unique<boost::asio::thread_pool>(4);
    host_.io = io_.get();
    host_.blocking = blocking_.get();
    const std::filesystem::path programs = VELMORA_MEDIA_SERVER_DIR;
    host_.paths.resource_dir = [programs] {
      return PathResult(programs);
    };
    host_.paths.child_program_dir = [programs] {
      return PathResult(programs);
    };
    host_.paths.app_data_dir = [this] {
      return PathResult(data_.path());
    };
    host_.paths.log_dir = [this] {
      return PathResult(data_.path() / "logs");
    };
    // As the application's host: the media server loads the registry this process built.
    host_.prepare_child_registry = build_registry_for_children;
    runner_ = std::thread([this] { io_->run(); });
  }

  void TearDown() override {
    if (runner_.joinable()) {
      (void)stop_windows_streaming_processes(state_);
      work_.reset();
      runner_.join();
    }
    if (blocking_) {
      blocking_->join();
    }
  }

  std::unique_ptr<velmora::testing::PrivateXvfb> xvfb_;
  std::unique_ptr<velmora::testing::PrivatePulse> pulse_;
  velmora::testing::TempFolder data_;
  app::StreamingState state_;
  RtspHost host_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;
  std::thread runner_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, json::Value>> events_;
};

}  // namespace velmora::rtsp::testing_support
