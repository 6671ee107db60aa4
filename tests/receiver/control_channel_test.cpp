// The control connection on loopback against the scripted phone: greeting, framing limits,
// clock probes, queued messages, the end of a connection and the stop notice.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "receiver/control_channel.h"
#include "receiver/control_test_support.h"

namespace velmora::receiver::testing {
namespace {

using namespace std::chrono_literals;

std::uint64_t now_micros() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TEST_F(ControlChannelTest, GreetsFirstAndAnswersClockProbesBeforeAndAfterTheHello) {
  auto link = connect();
  auto port = run(link.phone.read_greeting());
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_EQ(*port, kUdpControlPort);

  struct Probe {
    std::string sent;
    std::string t;
  };

  const std::vector<Probe> probes{
      {"PING|t=abc", "abc"},
      {"PING|", ""},
      {"PING|x=1|t=7|t=8", "7"},
      {"PING|tt=1", ""},
  };
  for (bool authenticated : {false, true}) {
    for (const auto& probe : probes) {
      const auto before = now_micros();
      ASSERT_TRUE(run(link.phone.write(probe.sent)));
      auto pong = run(link.phone.read());
      const auto after = now_micros();
      ASSERT_TRUE(pong.has_value()) << probe.sent << ": " << pong.error();
      const std::string prefix = "PONG|t=" + probe.t + "|pt=";
      ASSERT_TRUE(pong->starts_with(prefix)) << probe.sent << " -> " << *pong;
      const auto pt = std::stoull(pong->substr(prefix.size()));
      EXPECT_GE(pt, before);
      EXPECT_LE(pt, after);
    }
    if (!authenticated) {
      session_->lock_or_abort()->session_id = "s-1";
      ASSERT_EQ(run(link.phone.authenticate("s-1")).value_or(""), R"({"type":"status_request"})");
    }
  }

  // Without its bar it is no probe: dropped as text that is not JSON, and nothing comes back
  // before the next probe's answer.
  ASSERT_TRUE(run(link.phone.write("PING")));
  sync(link);
  EXPECT_EQ(log_.count_containing("debug|Ignoring unknown Pontiro control message: PING"), 1u);
}

TEST_F(ControlChannelTest, FrameLengthsAndTextsAtTheLimits) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> reply_prefix;  // what the frame is answered with
    std::optional<std::string> ended_with;    // the error, when the frame ends the connection
  };

  const std::string longest_ping = "PING|t=" + std::string(kMaxControlFrameLength - 7, 'a');
  const std::vector<Case> cases{
      {"length 0", scripted_phone::control_header_bytes(0), {}, "invalid control message length"},
      {"length 1", scripted_phone::control_frame_bytes("x"), {}, {}},
      {"length 1,048,575",
       scripted_phone::control_frame_bytes(longest_ping),
       "PONG|t=" + longest_ping.substr(7) + "|pt=",
       {}},
      {"length 1,048,576",
       scripted_phone::control_header_bytes(kMaxControlFrameLength + 1),
       {},
       "invalid control message length"},
      {"a byte that starts nothing",
       scripted_phone::control_frame_bytes("ab\xC3("),
       {},
       "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a surrogate",
       scripted_phone::control_frame_bytes("\xED\xA0\x80"),
       {},
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a sequence cut short",
       scripted_phone::control_frame_bytes("ab\xE2\x82"),
       {},
       "incomplete utf-8 byte sequence from index 2"},
      {"a sequence broken inside",
       scripted_phone::control_frame_bytes("\xF0\x9F\x98(x"),
       {},
       "invalid utf-8 sequence of 3 bytes from index 0"},
  };
  session_->lock_or_abort()->session_id = "kept";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = connect();
    ASSERT_TRUE(run(link.phone.read_greeting()).has_value());
    ASSERT_TRUE(run(link.phone.write_bytes(c.bytes)));
    if (c.reply_prefix) {
      auto reply = run(link.phone.read());
      ASSERT_TRUE(reply.has_value()) << reply.error();
      EXPECT_TRUE(reply->starts_with(*c.reply_prefix));
    }
    if (!c.ended_with) {
      sync(link);
      EXPECT_TRUE(send_receiver_control_message(session_, "still here").has_value());
      link.task.cancel();
      ASSERT_TRUE(wait_finished(link.task));
      continue;
    }
    EXPECT_TRUE(run(link.phone.wait_closed()));
    ASSERT_TRUE(wait_finished(link.task));
    EXPECT_EQ(
        log_.count_containing("warning|Control client error (" + link.peer + "): " + *c.ended_with),
        1u);
    EXPECT_EQ(log_.count_containing("info|Control client disconnected: " + link.peer), 1u);
    // The connection was the current one: the session is reset, its identifier kept.
    EXPECT_EQ(send_receiver_control_message(session_, "x").error(), "手机控制通道尚未连接");
    EXPECT_EQ(snapshot().session_id, "kept");
  }
}

TEST_F(ControlChannelTest, QueuedMessagesGoOutInOrderBetweenReplies) {
  auto link = connect_authenticated();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(send_receiver_control_message(session_, "m" + std::to_string(i)).has_value());
  }
  ASSERT_TRUE(run(link.phone.write("PING|t=between")));
  std::vector<std::string> queued;
  bool pong_seen = false;
  while (queued.size() < 50 || !pong_seen) {
    auto frame = run(link.phone.read());
    ASSERT_TRUE(frame.has_value()) << frame.error();
    if (frame->starts_with("PONG|t=between|pt=")) {
      pong_seen = true;
    } else {
      queued.push_back(*frame);
    }
  }
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(queued[i], "m" + std::to_string(i));
  }
}

// Senders on several threads while the phone's probes are answered: every frame arrives whole,
// each sender's messages in its own order.
TEST_F(ControlChannelTest, FramesNeverInterleaveUnderConcurrentSenders) {
  auto link = connect_authenticated();
  constexpr int kSenders = 4;
  constexpr int kEach = 200;
  constexpr int kProbes = 100;
  std::vector<std::jthread> senders;  // joined however the test ends
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([this, s] {
      for (int i = 0; i < kEach; ++i) {
        // Long enough that a frame takes more than one write.
        auto text = std::to_string(s) + ":" + std::to_string(i) + ":" + std::string(70000, 'q');
        EXPECT_TRUE(send_receiver_control_message(session_, std::move(text)).has_value());
      }
    });
  }
  for (int p = 0; p < kProbes; ++p) {
    ASSERT_TRUE(run(link.phone.write("PING|t=" + std::to_string(p))));
  }
  std::vector<int> next(kSenders, 0);
  int pongs = 0;
  for (int frames = 0; frames < kSenders * kEach + kProbes; ++frames) {
    auto frame = run(link.phone.read());
    ASSERT_TRUE(frame.has_value()) << frame.error();
    if (frame->starts_with("PONG|t=" + std::to_string(pongs) + "|pt=")) {
      ++pongs;
      continue;
    }
    const auto first = frame->find(':');
    const auto second = frame->find(':', first + 1);
    ASSERT_NE(second, std::string::npos) << frame->substr(0, 40);
    const int sender = std::stoi(frame->substr(0, first));
    ASSERT_TRUE(sender >= 0 && sender < kSenders) << frame->substr(0, 40);
    EXPECT_EQ(std::stoi(frame->substr(first + 1, second - first - 1)), next[sender]++);
    EXPECT_EQ(frame->size(), second + 1 + 70000);
  }
  EXPECT_EQ(pongs, kProbes);
}

TEST_F(ControlChannelTest, SendingFailsWithTheReasonTheChannelIsMissing) {
  EXPECT_EQ(send_receiver_control_message(session_, "x").error(), "手机控制通道尚未连接");

  // A queue whose reading end (the connection's writer) is gone.
  {
    auto queue = make_control_queue();
    session_->lock_or_abort()->control_tx = queue.sender;
  }
  EXPECT_EQ(send_receiver_control_message(session_, "x").error(), "手机控制通道已断开");

  try {
    auto guard = session_->lock_or_abort();
    throw std::runtime_error("a task failed while holding the session");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(send_receiver_control_message(session_, "x").error(), "控制通道状态不可用");
}

// A task that failed while holding the session leaves it poisoned: probes still work, the next
// text that needs the record stops the connection's task.
TEST_F(ControlChannelTest, PoisonedSessionStopsTheConnection) {
  auto link = connect();
  ASSERT_TRUE(run(link.phone.read_greeting()).has_value());
  try {
    auto guard = session_->lock_or_abort();
    throw std::runtime_error("a task failed while holding the session");
  } catch (const std::runtime_error&) {
  }
  sync(link);
  ASSERT_TRUE(run(link.phone.write("HELLO|sessionId=s-1")));
  EXPECT_TRUE(run(link.phone.wait_closed()));
  ASSERT_TRUE(wait_finished(link.task));
  EXPECT_EQ(log_.count_containing("Control client disconnected: " + link.peer), 0u);
  EXPECT_EQ(log_.count_containing("poisoned lock"), 1u);
}

TEST_F(ControlChannelTest, PhoneClosingEndsTheSessionButKeepsItsIdentity) {
  auto link = connect_authenticated();
  {
    auto session = session_->lock_or_abort();
    session->touch_status_text = "手机已完成触摸手势";
    session->last_touch_seq = 12;
    session->session_peer_ip = "127.0.0.1";
  }
  ASSERT_TRUE(
      run(link.phone.write(scripted_phone::display_info_message(720, 1600, 0, 0, 720, 1600))));
  sync(link);
  const auto revision = snapshot().text_state_revision;
  link.phone.socket().close();
  ASSERT_TRUE(wait_finished(link.task));

  const auto after = snapshot();
  EXPECT_FALSE(after.control_authenticated);
  EXPECT_FALSE(after.display_info.has_value());
  EXPECT_EQ(after.text_state_revision, revision + 1);
  EXPECT_EQ(after.session_id, "s-1");
  EXPECT_EQ(after.session_peer_ip, "127.0.0.1");
  EXPECT_EQ(after.touch_status_text, "手机已完成触摸手势");
  EXPECT_EQ(after.last_touch_seq, 12u);
  EXPECT_EQ(send_receiver_control_message(session_, "x").error(), "手机控制通道尚未连接");
  // The reset told the pipeline to forget the phone's picture geometry, after the report.
  const auto calls = sink_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].operation, "apply_display_info");
  EXPECT_FALSE(calls[1].size.has_value());
  EXPECT_EQ(log_.count_containing("info|Control client disconnected: " + link.peer), 1u);
}

TEST_F(ControlChannelTest, ReplacedConnectionLeavesTheNewerOneAlone) {
  auto first = connect_authenticated();
  auto second = connect();
  ASSERT_TRUE(run(second.phone.read_greeting()).has_value());

  // The older phone hangs up by itself after the newer connection took over.
  first.phone.socket().close();
  ASSERT_TRUE(wait_finished(first.task));
  EXPECT_EQ(log_.count_containing("info|Control client disconnected: " + first.peer), 1u);
  ASSERT_TRUE(send_receiver_control_message(session_, "to the newer").has_value());
  EXPECT_EQ(run(second.phone.read()).value_or(""), "to the newer");

  // Cancelled (latest wins, or a stop): no error line, no reset, no disconnect line.
  ASSERT_EQ(run(second.phone.authenticate("s-1")).value_or(""), R"({"type":"status_request"})");
  second.task.cancel();
  EXPECT_TRUE(run(second.phone.wait_closed()));
  ASSERT_TRUE(wait_finished(second.task));
  EXPECT_EQ(log_.count_containing("Control client error (" + second.peer), 0u);
  EXPECT_EQ(log_.count_containing("Control client disconnected: " + second.peer), 0u);
  EXPECT_TRUE(snapshot().control_authenticated);
}

// A cancel that reaches the task between two of its waits (a reply's write just done) is seen at
// the next wait; the connection still drains and closes. Where a cancel lands is the scheduler's
// choice, so many connections are each cancelled just as their reply arrives (without the mend
// one in a few hundred was left open, with its writer holding the socket).
TEST_F(ControlChannelTest, ACancelWhereverItLandsClosesTheConnection) {
  session_->lock_or_abort()->session_id = "s-1";
  for (int i = 0; i < 2000; ++i) {
    auto link = connect();
    ASSERT_TRUE(run(link.phone.read_greeting()).has_value());
    ASSERT_TRUE(send_receiver_control_message(session_, "queued").has_value());
    ASSERT_EQ(run(link.phone.read()).value_or(""), "queued");
    ASSERT_EQ(run(link.phone.authenticate("s-1")).value_or(""), R"({"type":"status_request"})");
    link.task.cancel();
    ASSERT_TRUE(run(link.phone.wait_closed())) << "connection " << i;
    ASSERT_TRUE(wait_finished(link.task)) << "connection " << i;
  }
  EXPECT_EQ(log_.count_containing("Control client error ("), 0u);
}

// The stop's steps as the receiver takes them: queue the notice, release the sender, cancel.
TEST_F(ControlChannelTest, StopNoticeArrivesBeforeTheConnectionCloses) {
  auto link = connect_authenticated();
  // A long message ahead keeps the writer busy when the cancel comes.
  const std::string ahead(8 << 20, 'a');
  ASSERT_TRUE(send_receiver_control_message(session_, ahead).has_value());
  constexpr auto kNotice = R"({"enabled":false,"type":"control_enable"})";
  ASSERT_TRUE(send_receiver_control_message(session_, kNotice).has_value());
  {
    auto session = session_->lock_or_abort();
    session->phone_remote_enabled = false;
    session->control_tx.reset();
    session->control_authenticated = false;
    session->session_id.reset();
  }
  link.task.cancel();
  EXPECT_EQ(run(link.phone.read()).value_or("").size(), ahead.size());
  EXPECT_EQ(run(link.phone.read()).value_or(""), kNotice);
  EXPECT_TRUE(run(link.phone.wait_closed()));
  ASSERT_TRUE(wait_finished(link.task));
}

// A phone that reads nothing cannot hold the connection open: the drain gives up.
TEST_F(ControlChannelTest, DrainGivesUpOnAPhoneThatDoesNotRead) {
  auto link = connect_authenticated();
  ASSERT_TRUE(send_receiver_control_message(session_, std::string(64 << 20, 'x')).has_value());
  link.task.cancel();
  // Well above the drain limit, far below forever.
  EXPECT_TRUE(wait_finished(link.task, kControlDrainLimit + 4s));
}

}  // namespace
}  // namespace velmora::receiver::testing
