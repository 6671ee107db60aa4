// The fake television's control port: length-prefixed lines both ways on TCP and bare lines by
// UDP on the same port number, scripted by the "control" object of the script:
//   {"port": 5003,
//    "refuse": true,            not listened on (TCP): connections are refused
//    "read": false,             accepts but never reads (the sender's writes back up)
//    "close_after_ms": 3000,    closes each connection that long after its accept
//    "udp_every_ms": 500,       once the sender's datagram address is known, sends it an
//                               ignorable line this often
//    "lines": [{"at_ms": 300, "via": "tcp", "text": "PING|t=abc"},
//              {"at_ms": 400, "via": "tcp", "hex": "0001"},   raw bytes instead of a frame
//              {"at_ms": 500, "via": "udp", "text": "...", "from": "10.77.0.3"}]}
// Times count from the first accept. A UDP line waits until the sender's address is known and
// goes from the control port, or from "from" when given. Events: "control_accept",
// "control_frame" (a frame read, with "data"), "control_datagram" (with "from" and "data"),
// "control_sent" and "control_closed".
#pragma once

#include <functional>

#include "records/json/value.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace velmora::fake_tv {

using RecordEvent = std::function<void(velmora::json::Value)>;

// Binds the control port's sockets now and serves them on `io`.
void start_control(boost::asio::io_context& io,
                   const velmora::json::Value& script,
                   RecordEvent record);

}  // namespace velmora::fake_tv
