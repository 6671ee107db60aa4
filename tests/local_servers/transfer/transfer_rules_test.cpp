// The inbox server's pure rules: the "/ov_files" prefix and the mDNS instance label.
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "local_servers/transfer/transfer_server.h"

namespace velmora::transfer {
namespace {

TEST(StripOvFilesPrefix, RemovesEveryLeadingPrefixOnItsNineBytes) {
  struct Case {
    std::string path;
    std::string query;
    bool has_query;
    std::string target;
  };

  const Case cases[] = {
      {"/ov_files/movie.mp4", "", false, "/movie.mp4"},
      {"/ov_files", "", false, "/"},
      {"/ov_files/ov_files/a.mp4", "t=1", true, "/a.mp4?t=1"},
      {"/ov_filesx", "", false, "/x"},
      {"/ov_file", "", false, "/ov_file"},
      {"/a/ov_files/b", "", false, "/a/ov_files/b"},
      {"/VelmoraCast_Files/a.txt", "", true, "/VelmoraCast_Files/a.txt?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_ov_files_prefix(c.path, c.query, c.has_query), c.target) << c.path;
  }
}

TEST(TransferHostLabel, BlanksBecomeUnderscoresAndNoNameIsPc) {
  EXPECT_EQ(transfer_host_label("Study PC"), "Study_PC");
  EXPECT_EQ(transfer_host_label("desk"), "desk");
  EXPECT_EQ(transfer_host_label(std::nullopt), "PC");
  EXPECT_EQ(transfer_host_label(""), "PC");
  EXPECT_EQ(transfer_host_label(std::string("a\xff b")), "a\xEF\xBF\xBD_b");
}

// Starts and stops take the lock one at a time, in the order they asked for it.
TEST(StartStopLock, HoldersFollowOneAnotherInArrivalOrder) {
  boost::asio::io_context io;
  StartStopLock lock(io);
  std::vector<int> order;
  std::shared_ptr<void> first_held;
  auto first = [&]() -> boost::asio::awaitable<void> {
    first_held = co_await lock.acquire();
    order.push_back(1);
  };
  auto later = [&](int n) -> boost::asio::awaitable<void> {
    auto held = co_await lock.acquire();
    order.push_back(n);
  };
  boost::asio::co_spawn(io, first(), boost::asio::detached);
  io.run_one();
  boost::asio::co_spawn(io, later(2), boost::asio::detached);
  boost::asio::co_spawn(io, later(3), boost::asio::detached);
  io.poll();
  EXPECT_EQ(order, std::vector<int>{1});
  first_held.reset();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace velmora::transfer
