// The three channel listeners the receiver's start runs as tasks: each accepts the phone's
// connections on its bound socket, keeps one per channel (the latest wins) and runs its reader
// or control session as a connection task of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "receiver/media_channels.h"

namespace velmora::app {
template <class T>
class PoisonMutex;
}  // namespace velmora::app

namespace velmora::receiver {

struct ReceiverState;
struct ReceiverSession;
class ReceiverMediaSink;

using SharedReceiverState = std::shared_ptr<app::PoisonMutex<ReceiverState>>;
using SharedReceiverSession = std::shared_ptr<app::PoisonMutex<ReceiverSession>>;

// What every listener reads at each accept: the receiver's record (its current connection list,
// read anew each time so a stop's new list is the one used) and the session (the negotiated
// phone's address for the peer check).
struct ListenerContext {
  SharedReceiverState state;
  SharedReceiverSession session;
};

// Accepts video connections until cancelled; each runs `read_video_channel` with a copy of
// `events`. Cancelling the listener leaves its connection tasks running.
boost::asio::awaitable<void> run_video_listener(boost::asio::ip::tcp::acceptor listener,
                                                VideoEventSender events,
                                                ListenerContext context);

// The same for audio.
boost::asio::awaitable<void> run_audio_listener(boost::asio::ip::tcp::acceptor listener,
                                                AudioFrameSender frames,
                                                ListenerContext context);

// Accepts control connections (each a control session) and, when the UDP socket is there,
// answers clock probes on it, until cancelled. `udp_port` is the port the greeting names.
boost::asio::awaitable<void> run_control_listener(boost::asio::ip::tcp::acceptor listener,
                                                  std::optional<boost::asio::ip::udp::socket> udp,
                                                  std::uint16_t udp_port,
                                                  ListenerContext context,
                                                  std::shared_ptr<ReceiverMediaSink> sink);

}  // namespace velmora::receiver
