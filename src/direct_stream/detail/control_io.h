// The direct control channel's sockets: one TCP connection to the television's control port
// carrying length-prefixed lines both ways, and beside it one UDP socket exchanging bare lines
// with the same host and port number. The loop and its two readers share one strand, so the
// sockets are never used from two threads at once.
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "direct_stream/channel_handles.h"
#include "direct_stream/session_records.h"

namespace velmora::direct_stream {

// The 4-byte big-endian length, then the text, each completely. No time limit.
boost::asio::awaitable<boost::system::error_code>
write_control_frame(boost::asio::ip::tcp::socket& socket, std::string_view text);

struct ControlReaderInputs {
  std::shared_ptr<ControlLineSender> lines_out;
  ChannelRunningFlag running;
  AbrSharedState rate;
  DirectSessionStatsPtr stats;
};

// The TCP reader: frames off the connection until it fails or the flag is found cleared
// (looked at every 500 ms). Header bytes that arrived before a wake-up are kept.
boost::asio::awaitable<void>
read_control_stream(std::shared_ptr<boost::asio::ip::tcp::socket> socket,
                    ControlReaderInputs inputs);

// The UDP reader: datagrams from the television's address; "UDP_BIND" to `target` whenever
// none has come for 2 s.
boost::asio::awaitable<void>
read_control_datagrams(std::shared_ptr<boost::asio::ip::udp::socket> socket,
                       boost::asio::ip::udp::endpoint target,
                       ControlReaderInputs inputs);

}  // namespace velmora::direct_stream
