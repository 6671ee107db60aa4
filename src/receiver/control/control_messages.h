// What one received control text does to the session record (PING, the phone's HELLO, the JSON
// reports) with its replies, and the receiver's greeting. No sockets here, so the fuzzers build
// it alone.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/poison_mutex.h"
#include "receiver/media_sink.h"
#include "receiver/session.h"

namespace velmora::receiver {

// "HELLO|role=tv|transport=tcp_multi_port|control=" + the UDP control port.
std::string control_greeting(std::uint16_t udp_control_port);

// Updates the record for one received text and answers the replies to send, in order. Fails
// only when the record's lock is poisoned. `sink` may be null.
std::expected<std::vector<std::string>, std::string> handle_control_message(
    std::string_view text, app::PoisonMutex<ReceiverSession>& session, ReceiverMediaSink* sink);

}  // namespace velmora::receiver
