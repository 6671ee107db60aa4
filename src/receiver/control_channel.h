// The phone's control connection: the framing, the greeting, the reading loop with its replies,
// the writer of queued messages and the handling of each received text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "receiver/control/control_frame.h"
#include "receiver/control/control_messages.h"
#include "receiver/control/control_queue.h"
#include "receiver/media_sink.h"
#include "receiver/session.h"

namespace velmora::receiver {

// How long the end of a connection waits for queued messages (the stop notice) to go out.
inline constexpr std::chrono::milliseconds kControlDrainLimit{1000};

// The task of one accepted control connection (started by the control listener with the
// receiving end of the queue whose sender it stored in `control_tx`). When it ends by itself it
// logs the error and the disconnect and, while its queue is still the session's, resets the
// session. Cancelled, it drains what is queued (at most kControlDrainLimit), closes the
// connection and does nothing more. `sink` may be null. Run it as a task of its own
// (spawn_task): its reader and its writer share that task's strand.
boost::asio::awaitable<void> serve_control_client(boost::asio::ip::tcp::socket socket,
                                                  std::string peer,
                                                  ControlReceiver outgoing,
                                                  SharedReceiverSession session,
                                                  std::shared_ptr<ReceiverMediaSink> sink,
                                                  std::uint16_t udp_control_port);

}  // namespace velmora::receiver
