// The signaling server has no stop command: it ends with the runtime it runs on. Here a runtime
// is made and ended a hundred times, each time with a server and a room member that is still
// joined when the runtime goes.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/runtime.h"
#include "local_servers/signaling/signaling_server.h"
#include "support/footprint.h"

namespace velmora::signaling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using velmora::testing::Footprint;

TEST(SignalingServerCycles, AHundredRuntimesLeaveNoDescriptorsOrThreadsBehind) {
  const auto cycle = [&] {
    auto runtime = app::Runtime::create({.workers = 2, .blocking_threads = 1});
    ASSERT_TRUE(runtime) << runtime.error();
    auto started =
        asio::co_spawn((*runtime)->io(), start_signaling_server(0), asio::use_future).get();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(recorded_signaling_port(), *started);

    asio::io_context client_io;
    websocket::stream<tcp::socket> member(client_io);
    beast::error_code error;
    member.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), *started),
                                error);
    ASSERT_FALSE(error) << "nothing listens on the answered port " << *started;
    member.handshake("127.0.0.1", "/ws/cycle", error);
    ASSERT_FALSE(error) << error.message();
    member.text(true);
    member.write(asio::buffer(std::string("hello")), error);
    ASSERT_FALSE(error) << error.message();
    beast::flat_buffer echoed;
    member.read(echoed, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(beast::buffers_to_string(echoed.data()), "hello");

    runtime->reset();
    EXPECT_EQ(recorded_signaling_port(), std::nullopt);
    // The server's end closed the member's connection.
    echoed.clear();
    member.read(echoed, error);
    EXPECT_TRUE(error);
  };

  // The first turn makes what stays for the process (loggers).
  const Footprint idle = velmora::testing::footprint(::getpid());
  cycle();
  const Footprint before = velmora::testing::settled_footprint(::getpid(), idle);
  constexpr int kCycles = 100;
  for (int i = 0; i < kCycles && !HasFatalFailure(); ++i) {
    cycle();
  }
  const Footprint after = velmora::testing::settled_footprint(::getpid(), before);
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.threads, before.threads);
  std::cout << "signaling server, " << kCycles << " runtime start/stop cycles: descriptors "
            << before.descriptors << " -> " << after.descriptors << ", threads " << before.threads
            << " -> " << after.threads << ", resident " << before.rss_kib << " -> " << after.rss_kib
            << " KiB\n";
}

}  // namespace
}  // namespace velmora::signaling
