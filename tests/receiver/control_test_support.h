// A control listener's part for the control channel's tests: accepts the scripted phone's
// connection on loopback, starts its control task as the listener does, and hands back the
// phone's end together with the session, the recording sink and the captured log.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "fakes/captured_log.h"
#include "receiver/control_channel.h"
#include "receiver/session.h"
#include "receiver/support/recording_media_sink.h"
#include "receiver/task.h"
#include "scripted_phone/control.h"

namespace velmora::receiver::testing {

inline constexpr std::uint16_t kUdpControlPort = 27185;

struct ControlLink {
  scripted_phone::PhoneControl phone;
  TaskHandle task;
  std::string peer;  // as the receiver writes it in its log lines
};

class ControlChannelTest : public ::testing::Test {
protected:
  ControlChannelTest()
      : work_(io_.get_executor()), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    for (auto& thread : threads_) {
      thread = std::thread([this] { io_.run(); });
    }
  }

  ~ControlChannelTest() override {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) {
      thread.join();
    }
  }

  // Connects a phone and starts the receiver's side as the control listener does: a fresh
  // queue in `control_tx`, the per-connection reset, then the control task.
  ControlLink connect() {
    boost::asio::ip::tcp::socket client(io_);
    client.connect(acceptor_.local_endpoint());
    auto server = acceptor_.accept(io_);
    const std::string peer = "127.0.0.1:" + std::to_string(client.local_endpoint().port());
    auto queue = make_control_queue();
    begin_control_connection(*session_->lock_or_abort(), std::move(queue.sender));
    auto task = spawn_task(io_.get_executor(),
                           serve_control_client(std::move(server), peer, std::move(queue.receiver),
                                                session_, sink_, kUdpControlPort),
                           "control");
    return ControlLink{scripted_phone::PhoneControl(std::move(client)), task, peer};
  }

  // A connection whose HELLO carried the session's identifier.
  ControlLink connect_authenticated() {
    session_->lock_or_abort()->session_id = "s-1";
    auto link = connect();
    EXPECT_TRUE(run(link.phone.read_greeting()).has_value());
    EXPECT_EQ(run(link.phone.authenticate("s-1")).value_or(""), R"({"type":"status_request"})");
    return link;
  }

  // Runs a step of the phone on the shared runtime and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> step) {
    return boost::asio::co_spawn(io_, std::move(step), boost::asio::use_future).get();
  }

  // A round trip that proves every earlier frame has been handled.
  void sync(ControlLink& link) {
    auto pong = run(link.phone.ping("sync"));
    ASSERT_TRUE(pong.has_value()) << pong.error();
    ASSERT_TRUE(pong->starts_with("PONG|t=sync|pt=")) << *pong;
  }

  static bool wait_finished(const TaskHandle& task,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!task.is_finished() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return task.is_finished();
  }

  ReceiverSession snapshot() {
    auto guard = session_->lock_or_abort();
    auto copy = *guard;
    copy.control_tx.reset();
    return copy;
  }

  velmora::testing::CapturedLog log_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread threads_[2];
  SharedReceiverSession session_ = make_receiver_session();
  std::shared_ptr<RecordingMediaSink> sink_ = std::make_shared<RecordingMediaSink>();
};

}  // namespace velmora::receiver::testing
