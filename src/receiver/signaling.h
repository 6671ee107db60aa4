// The phone receiver's signaling server: the HTTP negotiation of protocol version and features
// that a phone runs before it opens its media and control connections.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "local_servers/webdav/http_server.h"
#include "receiver/signaling/negotiation.h"

namespace velmora::receiver {

// Bodies above this are refused with 413 before any negotiation.
inline constexpr std::size_t kNegotiationBodyLimit = 64 * 1024;

// Serves the negotiation on the bound listener until serving fails, with that failure's text.
// Runs on the calling coroutine's executor; each connection is a task of its own there.
// Cancelling the task stops the accepting and ends it with the operation_aborted exception;
// accepted connections finish their request (the server winds down after the task has ended).
boost::asio::awaitable<std::expected<void, std::string>>
run_signaling_server(webdav::TcpListener listener, SignalingStatePtr state);

}  // namespace velmora::receiver
