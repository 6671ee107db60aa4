// Listeners never end on an accept error: it is dropped and the next accept starts at once. The
// receiver's record is locked only to read its current connection list, never with that list's
// own lock held.
#include "receiver/listeners.h"

#include <atomic>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "logging/logging.h"
#include "receiver/clock_probe.h"
#include "receiver/control/control_queue.h"
#include "receiver/control_channel.h"
#include "receiver/session.h"

namespace velmora::receiver {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

constexpr std::size_t kProbeBufferBytes = 65'536;

const logging::LoggerPtr& listener_log() {
  static const logging::LoggerPtr logger = logging::get(kTcpServerLog);
  return logger;
}

void log_listening(const tcp::acceptor& listener, std::string_view channel) {
  boost::system::error_code error;
  const auto local = listener.local_endpoint(error);
  if (error) {
    listener_log()->warn("{} receiver listening, but local_addr failed: {}", channel,
                         error.message());
    return;
  }
  listener_log()->info("{} receiver listening on {}", channel, describe_peer(local));
}

// The list the receiver's record holds now; null when the record is poisoned.
SharedTaskList current_connection_tasks(const SharedReceiverState& state) {
  auto record = state->lock();
  if (!record) {
    return nullptr;
  }
  return (*record)->connection_tasks;
}

// The task a listener started last and the list it went into: while that list is still the
// record's, nobody has cancelled the task (lists are only ever emptied after being replaced).
struct PreviousConnection {
  TaskHandle task;
  SharedTaskList list;
};

void replace_previous(const std::optional<PreviousConnection>& previous,
                      const SharedTaskList& current,
                      std::string_view channel) {
  if (!previous || previous->list != current || current == nullptr) {
    return;
  }
  auto tasks = current->lock();
  if (!tasks) {
    return;
  }
  listener_log()->info("[Pontiro Receiver] replacing previous {} client (latest wins)", channel);
  previous->task.cancel();
}

// Starts `body` as a connection task and registers it in `list`. A stop or restart may have
// come since the connection passed its checks: when it replaced the record's list after `list`
// was read, it emptied `list` without this task; when it replaced it before, it set the hang-up
// flag first. Either way the task is cancelled here, so a media connection accepted as the phone
// is hung up does not outlive the hang-up.
PreviousConnection start_connection_task(const asio::any_io_executor& executor,
                                         asio::awaitable<void> body,
                                         std::string name,
                                         const SharedTaskList& list,
                                         const ListenerContext& context,
                                         bool refuse_after_hangup) {
  TaskHandle task = spawn_task(executor, std::move(body), std::move(name));
  if (list != nullptr) {
    register_receiver_task(*list, task);
    if (current_connection_tasks(context.state) != list ||
        (refuse_after_hangup && session_closed_by_pc.load())) {
      task.cancel();
    }
  }
  return PreviousConnection{.task = std::move(task), .list = list};
}

struct Accepted {
  tcp::socket socket;
  std::string peer;
};

// The next connection that passes the checks; each refused one is closed with its log line.
// `Channel` names it in the lines ("Video"); `refuse_after_hangup` applies the hang-up flag.
asio::awaitable<Accepted> accept_checked(tcp::acceptor& listener,
                                         const ListenerContext& context,
                                         std::string_view channel,
                                         bool refuse_after_hangup) {
  for (;;) {
    auto [error, socket] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) {
      auto cancelled = co_await asio::this_coro::cancellation_state;
      if (error == asio::error::operation_aborted ||
          cancelled.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
      }
      continue;
    }
    boost::system::error_code peer_error;
    const tcp::endpoint remote = socket.remote_endpoint(peer_error);
    if (peer_error) {
      continue;
    }
    std::string peer = describe_peer(remote);
    if (refuse_after_hangup && session_closed_by_pc.load()) {
      listener_log()->info("{} client rejected (session closed by PC): {}", channel, peer);
      continue;
    }
    if (!is_negotiated_phone(context.session, remote.address())) {
      listener_log()->warn("{} client rejected (not the negotiated phone): {}", channel, peer);
      continue;
    }
    listener_log()->info("{} client connected: {}", channel, peer);
    co_return Accepted{.socket = std::move(socket), .peer = std::move(peer)};
  }
}

// A media channel's accept loop: `make_reader` gives the new connection's task after the
// previous one was replaced.
template <class MakeReader>
asio::awaitable<void> accept_media_clients(tcp::acceptor& listener,
                                           const ListenerContext& context,
                                           std::string_view channel,
                                           std::string_view channel_lower,
                                           MakeReader& make_reader) {
  log_listening(listener, channel);
  std::optional<PreviousConnection> previous;
  const auto executor = listener.get_executor();
  for (;;) {
    Accepted client = co_await accept_checked(listener, context, channel, true);
    const SharedTaskList list = current_connection_tasks(context.state);
    replace_previous(previous, list, channel_lower);
    const std::string name = std::string(channel_lower) + " client " + client.peer;
    previous = start_connection_task(executor, make_reader(client), name, list, context, true);
  }
}

asio::awaitable<void> answer_clock_probes(udp::socket& udp) {
  // Allocated once per listener and reused for every datagram.
  std::vector<std::uint8_t> buffer(kProbeBufferBytes, 0);
  boost::system::error_code ignored;
  udp.non_blocking(true, ignored);
  for (;;) {
    udp::endpoint from;
    auto [error, size] = co_await udp.async_receive_from(asio::buffer(buffer), from,
                                                         asio::as_tuple(asio::use_awaitable));
    if (error) {
      auto cancelled = co_await asio::this_coro::cancellation_state;
      if (error == asio::error::operation_aborted ||
          cancelled.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
      }
      continue;
    }
    auto answer = answer_clock_probe(std::span(buffer.data(), size), wall_clock_micros());
    if (answer) {
      // Non-blocking: a full send buffer drops the answer rather than holding up the loop.
      boost::system::error_code send_error;
      udp.send_to(asio::buffer(*answer), from, 0, send_error);
    }
  }
}

asio::awaitable<void> accept_control_clients(tcp::acceptor& listener,
                                             std::uint16_t udp_port,
                                             const ListenerContext& context,
                                             const ReceiverMediaSinkPtr& sink) {
  std::optional<PreviousConnection> previous;
  const auto executor = listener.get_executor();
  for (;;) {
    Accepted client = co_await accept_checked(listener, context, "Control", false);
    const SharedTaskList list = current_connection_tasks(context.state);
    replace_previous(previous, list, "control");
    ControlQueue queue = make_control_queue(executor);
    {
      auto session = context.session->lock();
      if (!session) {
        continue;
      }
      begin_control_connection(**session, queue.sender);
    }
    if (sink != nullptr) {
      sink->apply_display_info(std::nullopt);
    }
    previous = start_connection_task(executor,
                                     serve_control_client(std::move(client.socket), client.peer,
                                                          std::move(queue.receiver),
                                                          context.session, sink, udp_port),
                                     "control client " + client.peer, list, context, false);
  }
}

}  // namespace

void register_receiver_task(TaskList& list, TaskHandle task) {
  auto tasks = list.lock();
  if (tasks) {
    std::erase_if(**tasks, [](const TaskHandle& held) { return held.is_finished(); });
    (*tasks)->push_back(std::move(task));
  }
}

bool is_negotiated_phone(const SharedReceiverSession& session, const asio::ip::address& peer) {
  if (session == nullptr) {
    return false;
  }
  auto record = session->lock();
  if (!record || !(*record)->session_peer_ip) {
    return false;
  }
  boost::system::error_code error;
  const auto negotiated = asio::ip::make_address(*(*record)->session_peer_ip, error);
  return !error && negotiated == peer;
}

asio::awaitable<void>
run_video_listener(tcp::acceptor listener, VideoEventSender events, ListenerContext context) {
  auto reader = [&events](Accepted& client) {
    events.send(VideoConnectionState{.connected = true});
    return read_video_channel(std::move(client.socket), client.peer, events);
  };
  auto accepting = accept_media_clients(listener, context, "Video", "video", reader);
  co_await std::move(accepting);
}

asio::awaitable<void>
run_audio_listener(tcp::acceptor listener, AudioFrameSender frames, ListenerContext context) {
  auto reader = [&frames](Accepted& client) {
    return read_audio_channel(std::move(client.socket), client.peer, frames);
  };
  auto accepting = accept_media_clients(listener, context, "Audio", "audio", reader);
  co_await std::move(accepting);
}

asio::awaitable<void> run_control_listener(tcp::acceptor listener,
                                           std::optional<udp::socket> udp,
                                           std::uint16_t udp_port,
                                           ListenerContext context,
                                           ReceiverMediaSinkPtr sink) {
  using namespace asio::experimental::awaitable_operators;
  log_listening(listener, "Control");
  if (!udp) {
    co_await accept_control_clients(listener, udp_port, context, sink);
    co_return;
  }
  listener_log()->info("Control receiver UDP listening on {}", udp_port);
  // Two loops rather than a race of one accept against one receive: a race's loser could
  // complete as it is cancelled, and its connection or datagram would be lost.
  co_await (accept_control_clients(listener, udp_port, context, sink) && answer_clock_probes(*udp));
}

}  // namespace velmora::receiver
