// The session announcement queue: order within its room of 16, the skip to the newest for a
// reader that fell behind, senders without readers, independent readers, waking a waiting
// reader from another thread, the end when the last sender goes, and cancelling a wait.
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "receiver/signaling/announcements.h"

namespace velmora::receiver {
namespace {

namespace asio = boost::asio;

std::vector<Announcement> drain(AnnouncementReceiver& receiver) {
  std::vector<Announcement> out;
  while (auto next = receiver.try_receive()) {
    out.push_back(*next);
  }
  return out;
}

struct BacklogCase {
  std::size_t sent;
  std::vector<std::string> expected;  // identifiers read, in order
  std::uint64_t skipped;              // on the first read
};

TEST(SessionAnnouncements, ReadInOrderWithinTheRoomAndSkipToTheNewestBeyondIt) {
  const std::vector<BacklogCase> cases = {
      {1, {"s0"}, 0},
      {2, {"s0", "s1"}, 0},
      {16,
       {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13",
        "s14", "s15"},
       0},
      {17, {"s16"}, 16},
      {40, {"s39"}, 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    auto [sender, receiver] = make_announcement_queue();
    for (std::size_t i = 0; i < c.sent; ++i) {
      EXPECT_TRUE(sender.send("s" + std::to_string(i)));
    }
    const auto read = drain(receiver);
    ASSERT_EQ(read.size(), c.expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].session_id, c.expected[i]);
      EXPECT_EQ(read[i].skipped, i == 0 ? c.skipped : 0);
    }
    // After a skip the reader is current again: the next ones come in order.
    sender.send("next-a");
    sender.send("next-b");
    const auto later = drain(receiver);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].session_id, "next-a");
    EXPECT_EQ(later[1].session_id, "next-b");
    EXPECT_EQ(later[0].skipped + later[1].skipped, 0u);
  }
}

TEST(SessionAnnouncements, WithoutReadersValuesAreDroppedAndLateReadersSeeOnlyNewOnes) {
  auto [sender, first] = make_announcement_queue();
  EXPECT_EQ(sender.receiver_count(), 1u);
  first = AnnouncementReceiver();
  EXPECT_EQ(sender.receiver_count(), 0u);
  EXPECT_FALSE(sender.send("nobody"));

  auto late = sender.subscribe();
  EXPECT_FALSE(late.try_receive());
  auto behind = sender.subscribe();
  const AnnouncementSender copy = sender;
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE((i % 2 == 0 ? sender : copy).send("v" + std::to_string(i)));
    if (i < 3) {
      // One reader keeps up while the other falls behind.
      const auto current = late.try_receive();
      ASSERT_TRUE(current);
      EXPECT_EQ(current->session_id, "v" + std::to_string(i));
    }
  }
  const auto caught_up = drain(late);
  ASSERT_EQ(caught_up.size(), 1u);  // 17 waiting: skip
  EXPECT_EQ(caught_up[0].session_id, "v19");
  EXPECT_EQ(caught_up[0].skipped, 16u);
  const auto lagged = drain(behind);
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_EQ(lagged[0].session_id, "v19");
  EXPECT_EQ(lagged[0].skipped, 19u);
}

// A reader task on its own runtime that records what it read until the queue ended.
struct ReaderTask {
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::vector<std::string> read;
  std::atomic<bool> ended{false};
  bool aborted = false;
  std::thread thread;

  void start(AnnouncementReceiver& receiver, std::size_t stop_after = SIZE_MAX) {
    asio::co_spawn(
        io,
        [this, &receiver, stop_after]() -> asio::awaitable<void> {
          while (read.size() < stop_after) {
            auto next = co_await receiver.receive();
            if (!next) {
              break;
            }
            read.push_back(next->session_id);
          }
        },
        asio::bind_cancellation_slot(cancel.slot(), [this](std::exception_ptr failure) {
          aborted = failure != nullptr;
          ended.store(true);
        }));
    thread = std::thread([this] { io.run(); });
  }

  void join() {
    thread.join();
    io.restart();
  }
};

TEST(SessionAnnouncements, AWaitingReaderIsWokenAndSeesTheEndAfterTheLastSender) {
  auto [sender, receiver] = make_announcement_queue();
  ReaderTask reader;
  reader.start(receiver);
  std::optional<AnnouncementSender> keep = sender;
  std::thread phone([&sender] {
    for (int i = 0; i < 5; ++i) {
      sender.send("p" + std::to_string(i));
    }
  });
  phone.join();
  keep->send("last");
  sender = AnnouncementSender();
  EXPECT_FALSE(reader.ended.load());  // one sender left
  keep.reset();
  reader.join();
  EXPECT_FALSE(reader.aborted);
  EXPECT_EQ(reader.read, (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "last"}));
  EXPECT_TRUE(receiver.is_closed());
}

TEST(SessionAnnouncements, CancellingAWaitEndsItAndTheReaderStaysUsable) {
  auto [sender, receiver] = make_announcement_queue();
  ReaderTask reader;
  reader.start(receiver);
  // One thread runs the reader, so its wait has begun before this cancel runs.
  asio::post(reader.io, [&reader] { reader.cancel.emit(asio::cancellation_type::terminal); });
  reader.join();
  EXPECT_TRUE(reader.aborted);
  EXPECT_TRUE(reader.read.empty());

  sender.send("after");
  ReaderTask again;
  again.start(receiver, 1);
  again.join();
  EXPECT_FALSE(again.aborted);
  EXPECT_EQ(again.read, std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace velmora::receiver
