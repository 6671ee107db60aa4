// The negotiation with a television: POST "/cast/request" on 27181, then 27180, in passes 300 ms
// apart within 15 s, turned into the start command's answer.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "records/records/mirroring.h"
#include "records/records/negotiation.h"

namespace velmora::direct_stream {

inline constexpr std::uint16_t kNegotiationPorts[] = {27181, 27180};

// `config` with the start's audio flag applied. Never fails: a failure is a result with
// `success` false, ports 0 and the reason in `error_message`. A task of the shared runtime;
// cancelling it (terminal cancellation, as a race against a deadline does) drops the pending
// connection, request or pause at once, releases everything it holds and ends the task with
// boost::system::system_error (operation_aborted).
boost::asio::awaitable<records::DirectNegotiationResult>
direct_tcp_negotiate(records::DirectNegotiationConfig config);

}  // namespace velmora::direct_stream
