// A television as the direct sender meets it, scripted by a JSON file:
//   {"udp": [52358, ...],                      datagrams received and recorded
//    "http": {"27181": {"silent": true},       accepts, reads, never answers
//             "27182": {"refuse": true},       not listened on: connections are refused
//             "27180": {"replies": [{"status": 200, "body": "..."}, ...]}},
//    "tcp": [40000, ...],                      accepts and records connections
//    "control": {...},                         the control port (fake_tv_control.h)
//    "video": {...}, "audio": {...},          media ports, see fake_tv_media.h
//    "room": {...},                           the WebRTC receiver app, see fake_tv_room.h
//    "push_stream": {...}}                    the RTSP receiver app, see fake_tv_push_stream.h
// An HTTP port not in the script is not listened on, so connections to it are refused; the last
// reply of a list repeats. Every event is one JSON line in the log file, with "t_us", the
// monotonic clock in microseconds (the same clock in every process of the machine). With
// --notify-fd N it writes "R" to that descriptor once every port is bound and "E" after each
// event, so a test waits on it rather than on the clock. SIGTERM ends it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "fake_tv_control.h"
#include "fake_tv_media.h"
#include "fake_tv_push_stream.h"
#include "fake_tv_room.h"
#include "records/json/value.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using velmora::json::Value;

class EventLog {
public:
  EventLog(const std::string& path, int notify_fd)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644)),
        notify_fd_(notify_fd) {}

  ~EventLog() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  bool is_open() const { return fd_ >= 0; }

  // One write per line, so a reader never sees half an event.
  void record(Value event) {
    event["t_us"] = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::string line = velmora::json::write_compact(event) + "\n";
    (void)!::write(fd_, line.data(), line.size());
    notify('E');
  }

  void notify(char what) {
    if (notify_fd_ >= 0) {
      (void)!::write(notify_fd_, &what, 1);
    }
  }

private:
  int fd_;
  int notify_fd_;
};

std::string peer_text(const asio::ip::tcp::endpoint& e) {
  return e.address().to_string() + ":" + std::to_string(e.port());
}

struct HttpScript {
  bool silent = false;
  std::vector<std::pair<unsigned, std::string>> replies;
  std::size_t next = 0;
};

asio::awaitable<void> receive_udp(asio::ip::udp::socket socket,
                                  EventLog& log,
                                  std::shared_ptr<velmora::fake_tv::RoomClient> room,
                                  std::shared_ptr<velmora::fake_tv::PushStreamPlayer> player) {
  std::uint16_t port = socket.local_endpoint().port();
  for (;;) {
    char buffer[65536];
    asio::ip::udp::endpoint from;
    auto op =
        socket.async_receive_from(asio::buffer(buffer), from, asio::as_tuple(asio::use_awaitable));
    auto [error, n] = co_await std::move(op);
    if (error) {
      co_return;
    }
    log.record({{"kind", "udp"},
                {"port", port},
                {"from", from.address().to_string()},
                {"data", std::string(buffer, n)}});
    velmora::fake_tv::room_datagram(room, port, from.address().to_string(), std::string(buffer, n));
    velmora::fake_tv::push_stream_datagram(player, port, from.address().to_string(),
                                           std::string(buffer, n));
  }
}

asio::awaitable<void> serve_http(asio::ip::tcp::socket socket, HttpScript& script, EventLog& log) {
  const std::uint16_t port = socket.local_endpoint().port();
  log.record(
      {{"kind", "http_accept"}, {"port", port}, {"from", peer_text(socket.remote_endpoint())}});
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    auto op = http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
    auto [error, n] = co_await std::move(op);
    (void)n;
    if (error) {
      log.record({{"kind", "http_closed"}, {"port", port}, {"error", error.message()}});
      co_return;
    }
    Value headers = Value::object();
    for (const auto& field : request) {
      std::string name(field.name_string());
      for (auto& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      headers[name] = std::string(field.value());
    }
    log.record({{"kind", "http"},
                {"port", port},
                {"method", std::string(request.method_string())},
                {"target", std::string(request.target())},
                {"version", request.version()},
                {"headers", headers},
                {"body", request.body()}});
    if (script.silent || script.replies.empty()) {
      continue;  // reads on, answering nothing, until the sender gives up
    }
    const auto& [status, body] = script.replies[std::min(script.next, script.replies.size() - 1)];
    ++script.next;
    http::response<http::string_body> response{static_cast<http::status>(status),
                                               request.version()};
    response.set(http::field::content_type, "application/json");
    response.body() = body;
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    auto send = http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
    auto [written, m] = co_await std::move(send);
    (void)m;
    if (written || !request.keep_alive()) {
      co_return;
    }
  }
}

asio::awaitable<void>
listen_http(asio::ip::tcp::acceptor acceptor, HttpScript& script, EventLog& log) {
  for (;;) {
    auto op = acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    auto [error, socket] = co_await std::move(op);
    if (error) {
      co_return;
    }
    asio::co_spawn(acceptor.get_executor(), serve_http(std::move(socket), script, log),
                   asio::detached);
  }
}

asio::awaitable<void> hold_tcp(asio::ip::tcp::socket socket, EventLog& log) {
  const std::uint16_t port = socket.local_endpoint().port();
  std::uint64_t total = 0;
  for (;;) {
    char buffer[65536];
    auto op = socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    auto [error, n] = co_await std::move(op);
    total += n;
    if (error) {
      log.record({{"kind", "tcp_closed"}, {"port", port}, {"bytes", total}});
      co_return;
    }
  }
}

asio::awaitable<void> listen_tcp(asio::ip::tcp::acceptor acceptor, EventLog& log) {
  const std::uint16_t port = acceptor.local_endpoint().port();
  for (;;) {
    auto op = acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    auto [error, socket] = co_await std::move(op);
    if (error) {
      co_return;
    }
    log.record(
        {{"kind", "tcp_accept"}, {"port", port}, {"from", peer_text(socket.remote_endpoint())}});
    asio::co_spawn(acceptor.get_executor(), hold_tcp(std::move(socket), log), asio::detached);
  }
}

asio::ip::tcp::acceptor make_acceptor(asio::io_context& io, std::uint16_t port) {
  asio::ip::tcp::acceptor acceptor(io);
  asio::ip::tcp::endpoint at(asio::ip::address_v4::any(), port);
  acceptor.open(at.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(at);
  acceptor.listen();
  return acceptor;
}

int run(const std::string& script_path, const std::string& log_path, int notify_fd) {
  std::ifstream in(script_path);
  std::stringstream text;
  text << in.rdbuf();
  auto script = velmora::json::parse(text.str());
  if (!script) {
    std::cerr << "fake_tv: bad script: " << script.error() << "\n";
    return 2;
  }
  EventLog log(log_path, notify_fd);
  if (!log.is_open()) {
    std::cerr << "fake_tv: cannot open " << log_path << "\n";
    return 2;
  }
  asio::io_context io;
  std::map<std::uint16_t, HttpScript> http_scripts;
  auto room = velmora::fake_tv::make_room_client(
      io, script->value("room", Value()), [&log](Value event) { log.record(std::move(event)); });
  auto player = velmora::fake_tv::make_push_stream_player(
      io, script->value("push_stream", Value()),
      [&log](Value event) { log.record(std::move(event)); });
  for (const auto& port : script->value("udp", Value::array())) {
    asio::ip::udp::socket socket(io, {asio::ip::address_v4::any(), port.get<std::uint16_t>()});
    asio::co_spawn(io, receive_udp(std::move(socket), log, room, player), asio::detached);
  }
  const Value http_ports = script->value("http", Value::object());
  for (const auto& [key, entry] : http_ports.items()) {
    auto port = static_cast<std::uint16_t>(std::stoul(key));
    if (entry.value("refuse", false)) {
      continue;
    }
    HttpScript& s = http_scripts[port];
    s.silent = entry.value("silent", false);
    for (const auto& reply : entry.value("replies", Value::array())) {
      s.replies.emplace_back(reply.value("status", 200u), reply.value("body", std::string()));
    }
    asio::co_spawn(io, listen_http(make_acceptor(io, port), s, log), asio::detached);
  }
  for (const auto& port : script->value("tcp", Value::array())) {
    asio::co_spawn(io, listen_tcp(make_acceptor(io, port.get<std::uint16_t>()), log),
                   asio::detached);
  }
  velmora::fake_tv::start_media_ports(io, *script,
                                      [&log](Value event) { log.record(std::move(event)); });
  if (script->contains("control")) {
    velmora::fake_tv::start_control(io, (*script)["control"],
                                    [&log](Value event) { log.record(std::move(event)); });
  }
  asio::signal_set stop(io, SIGTERM, SIGINT);
  stop.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  log.notify('R');
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path;
  std::string log_path;
  int notify_fd = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--script") {
      script_path = argv[i + 1];
    } else if (flag == "--log") {
      log_path = argv[i + 1];
    } else if (flag == "--notify-fd") {
      notify_fd = std::stoi(argv[i + 1]);
    }
  }
  if (script_path.empty() || log_path.empty()) {
    std::cerr << "usage: velmora_fake_tv --script FILE --log FILE [--notify-fd N]\n";
    return 2;
  }
  try {
    return run(script_path, log_path, notify_fd);
  } catch (const std::exception& e) {
    std::cerr << "fake_tv: " << e.what() << "\n";
    return 1;
  }
}
