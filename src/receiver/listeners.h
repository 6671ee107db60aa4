// The three channel listeners the receiver's start runs as tasks: each accepts the phone's
// connections on its bound socket, keeps one per channel (the latest wins) and runs its reader
// or control session as a connection task of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "receiver/media_channels.h"
#include "receiver/media_sink.h"
#include "receiver/state.h"
#include "receiver/task.h"

namespace velmora::receiver {

inline constexpr std::string_view kTcpServerLog = "velmoracast_desktop::receiver::tcp_server";

// What every listener reads at each accept: the receiver's record (its current connection list,
// read anew each time so a stop's new list is the one used) and the session (the negotiated
// phone's address for the peer check).
struct ListenerContext {
  SharedReceiverState state;
  SharedReceiverSession session;
};

// Accepts video connections until cancelled; each runs `read_video_channel` with a copy of
// `events`, after a "connected" on that queue. Cancelling the listener leaves its connection
// tasks running; they run on the acceptor's executor.
boost::asio::awaitable<void> run_video_listener(boost::asio::ip::tcp::acceptor listener,
                                                VideoEventSender events,
                                                ListenerContext context);

// The same for audio.
boost::asio::awaitable<void> run_audio_listener(boost::asio::ip::tcp::acceptor listener,
                                                AudioFrameSender frames,
                                                ListenerContext context);

// Accepts control connections (each a control session) and, when the UDP socket is there,
// answers clock probes on it, until cancelled. `udp_port` is the port the greeting names;
// `sink` may be null.
boost::asio::awaitable<void> run_control_listener(boost::asio::ip::tcp::acceptor listener,
                                                  std::optional<boost::asio::ip::udp::socket> udp,
                                                  std::uint16_t udp_port,
                                                  ListenerContext context,
                                                  ReceiverMediaSinkPtr sink);

// Appends `task` to `list` under the list's lock. Handles of tasks that have ended go at the
// same time (cancelling them would do nothing), so the list holds about the live connections
// however many a peer opens and closes.
void register_receiver_task(TaskList& list, TaskHandle task);

// Whether `peer` is the phone whose negotiation the session holds; nothing negotiated yet, or
// a poisoned record, answers false.
bool is_negotiated_phone(const SharedReceiverSession& session,
                         const boost::asio::ip::address& peer);

}  // namespace velmora::receiver
