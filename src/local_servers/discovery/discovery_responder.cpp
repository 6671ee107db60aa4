// Both responders run one loop: wait for the stop or a datagram, answer a request to its sender,
// wait again. They differ in their reply, their messages and what a receive error does.
#include "local_servers/discovery/discovery_responder.h"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/utf8.h"
#include "logging/logging.h"
#include "records/json/writer.h"

namespace velmora::discovery {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

logging::LoggerPtr transfer_log() {
  static const logging::LoggerPtr log = logging::get("velmoracast_desktop::media_server");
  return log;
}

struct Datagram {
  boost::system::error_code error;
  std::size_t size = 0;
  udp::endpoint sender;
};

// The stop, or one datagram into `buffer`; nothing when the stop came first.
asio::awaitable<std::optional<Datagram>> next_datagram(
    udp::socket& socket, StopWaiter& stop, std::array<char, kDiscoveryBufferSize>& buffer) {
  Datagram got;
  auto receive = [&]() -> asio::awaitable<void> {
    auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), got.sender, kTuple);
    got.error = ec;
    got.size = n;
  };
  auto first = co_await (stop.wait() || receive());
  if (first.index() == 0) {
    co_return std::nullopt;
  }
  co_return got;
}

// Answers one datagram when it is a request; send errors are dropped.
asio::awaitable<void> answer(udp::socket& socket,
                             const ResponderIdentity& identity,
                             std::string_view datagram,
                             const udp::endpoint& sender) {
  if (!should_answer(base::utf8_lossy(datagram), sender.port())) {
    co_return;
  }
  std::string reply = discovery_reply(identity);
  if (identity.kind == ResponderKind::transfer) {
    transfer_log()->info(
        "[TransferWebDAV][Lifecycle] responding discovery request from={}:{} publish_port={}",
        sender.address().to_string(), sender.port(), identity.port);
  }
  co_await socket.async_send_to(asio::buffer(reply), sender, kTuple);
}

}  // namespace

bool is_discovery_request(std::string_view text) {
  return text.find("\"type\":1") != std::string_view::npos ||
         text.find("\"type\": 1") != std::string_view::npos;
}

bool should_answer(std::string_view datagram, std::uint16_t sender_port) {
  if (sender_port == kMediaDiscoveryPort || sender_port == kTransferDiscoveryPort) {
    return false;
  }
  return is_discovery_request(datagram) && datagram.find("\"data\"") == std::string_view::npos;
}

std::string discovery_reply(const ResponderIdentity& identity) {
  const bool transfer = identity.kind == ResponderKind::transfer;
  json::Writer out(json::Layout::compact);
  out.begin_object();
  out.key("data");
  out.begin_object();
  out.key("device_type");
  out.string("pc");
  out.key("id");
  out.string((transfer ? "pc-file-transfer-" : "pc-") + std::to_string(identity.port));
  out.key("name");
  out.string(identity.name);
  out.key("platform");
  out.string(identity.platform);
  out.key("service_role");
  out.string(transfer ? "file_transfer" : "share");
  if (transfer) {
    out.key("webdav_port");
    out.number(static_cast<std::uint64_t>(identity.port));
  }
  out.end_object();
  out.key("type");
  out.number(static_cast<std::uint64_t>(1));
  out.end_object();
  return out.take();
}

std::expected<udp::socket, std::string> bind_discovery_socket(const asio::any_io_executor& executor,
                                                              std::uint16_t port) {
  udp::socket socket(executor);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  if (!ec) {
    socket.bind(udp::endpoint(udp::v4(), port), ec);
  }
  if (ec) {
    return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  }
  return socket;
}

asio::awaitable<void> media_discovery_responder(udp::socket socket,
                                                ResponderIdentity identity,
                                                webdav::StopReceiver stop_receiver,
                                                MediaResponderOptions options) {
  StopWaiter stop(stop_receiver, socket.get_executor());
  auto print = [&](std::string_view line) {
    if (options.print_line) {
      options.print_line(line);
    }
  };
  print("UDP Discovery Responder listening on " + std::to_string(identity.port));
  std::array<char, kDiscoveryBufferSize> buffer{};
  unsigned errors_in_row = 0;
  asio::steady_timer pause(socket.get_executor());
  while (true) {
    auto got = co_await next_datagram(socket, stop, buffer);
    if (!got) {
      break;
    }
    if (got->error) {
      // Errors are dropped, but a socket that keeps failing must not spin a worker.
      if (++errors_in_row >= options.errors_before_pause) {
        errors_in_row = 0;
        pause.expires_after(options.error_pause);
        auto woke = co_await (stop.wait() || pause.async_wait(kTuple));
        if (woke.index() == 0) {
          break;
        }
      }
      continue;
    }
    errors_in_row = 0;
    co_await answer(socket, identity, std::string_view(buffer.data(), got->size), got->sender);
  }
  print("UDP Discovery Responder stopped");
}

asio::awaitable<void> transfer_discovery_responder(udp::socket socket,
                                                   ResponderIdentity identity,
                                                   webdav::StopReceiver stop_receiver) {
  StopWaiter stop(stop_receiver, socket.get_executor());
  std::array<char, kDiscoveryBufferSize> buffer{};
  while (true) {
    auto got = co_await next_datagram(socket, stop, buffer);
    if (!got) {
      transfer_log()->info(
          "[TransferWebDAV][Lifecycle] udp discovery responder received stop signal");
      break;
    }
    if (got->error) {
      transfer_log()->error(
          "[TransferWebDAV][Lifecycle] udp discovery responder exited with error: {}",
          got->error.message());
      break;
    }
    co_await answer(socket, identity, std::string_view(buffer.data(), got->size), got->sender);
  }
  transfer_log()->info("[TransferWebDAV][Lifecycle] udp discovery responder exited");
}

}  // namespace velmora::discovery
