#include "fake_tv_room.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/process.h"
#include "native_webrtc/peer_channel.h"

namespace velmora::fake_tv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using velmora::json::Value;

namespace {

constexpr const char* kOurSender = "tv";

struct WsUrl {
  std::string host;
  std::string port;
  std::string target;
};

// "ws://host:port/path"; nothing for anything else.
std::optional<WsUrl> parse_ws_url(const std::string& url) {
  constexpr std::string_view kScheme = "ws://";
  if (!url.starts_with(kScheme)) {
    return std::nullopt;
  }
  const std::string rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  const auto colon = authority.rfind(':');
  if (slash == std::string::npos || colon == std::string::npos) {
    return std::nullopt;
  }
  return WsUrl{authority.substr(0, colon), authority.substr(colon + 1), rest.substr(slash)};
}

// One receiving webrtcbin (velmora_peer_receiver) and the line channel to it.
struct Receiver {
  base::Process process;
  asio::posix::stream_descriptor channel;
  testing::PeerLineWriter writer;
  testing::PeerLineReader reader;

  Receiver(base::Process p, asio::posix::stream_descriptor c, int fd)
      : process(std::move(p)), channel(std::move(c)), writer(fd) {}
};

}  // namespace

class RoomClient : public std::enable_shared_from_this<RoomClient> {
public:
  RoomClient(asio::io_context& io, Value script, RecordEvent record)
      : io_(io), script_(std::move(script)), record_(std::move(record)) {}

  void on_datagram(unsigned port, const std::string& from, const std::string& text) {
    if (!script_.is_object()) {
      return;  // no receiver app: the plain "udp" event is all
    }
    auto parsed = velmora::json::parse(text);
    if (!parsed || !parsed->is_object()) {
      return;
    }
    const Value data = parsed->value("data", Value::object());
    const std::string action = data.is_object() ? data.value("action", std::string()) : "";
    if (action == "start_ov") {
      std::string ws_url;
      if (auto args = data.value("args", Value::object()); args.is_object()) {
        ws_url = args.value("params", Value::object()).value("ws_url", std::string());
      }
      record_({{"kind", "start_ov"},
               {"port", port},
               {"from", from},
               {"ws_url", ws_url},
               {"data", data}});
      launch(ws_url);
    } else if (action == "ov_cmd") {
      record_({{"kind", "ov_cmd"}, {"port", port}, {"from", from}, {"data", data}});
      const Value args = data.value("args", Value::object());
      if (args.is_object() && args.value("intention", std::string()) == "ov_close") {
        leave("ov_close");
      }
    }
  }

private:
  bool enabled() const { return script_.is_object() && script_.contains("receiver"); }

  // The same room launched on several ports is joined once.
  void launch(const std::string& ws_url) {
    if (!enabled() || ws_url == room_url_) {
      return;
    }
    leave("relaunched");
    auto url = parse_ws_url(ws_url);
    if (!url) {
      record_({{"kind", "room_error"}, {"message", "bad ws_url: " + ws_url}});
      return;
    }
    room_url_ = ws_url;
    ++generation_;
    ws_ = std::make_shared<websocket::stream<beast::tcp_stream>>(io_);
    asio::co_spawn(io_, join(*url, generation_, shared_from_this()), asio::detached);
  }

  void leave(const std::string& reason) {
    if (room_url_.empty()) {
      return;
    }
    ++generation_;
    room_url_.clear();
    outbox_.clear();
    timers_.clear();
    if (ws_) {
      beast::get_lowest_layer(*ws_).close();
      ws_.reset();
    }
    receiver_.reset();
    first_frame_sent_ = false;
    last_decoded_ = 0;
    record_({{"kind", "room_closed"}, {"reason", reason}});
  }

  static asio::awaitable<void> join(WsUrl url, int generation, std::shared_ptr<RoomClient> self) {
    asio::ip::tcp::resolver resolver(self->io_);
    auto resolve = resolver.async_resolve(url.host, url.port, asio::as_tuple(asio::use_awaitable));
    auto [resolve_error, found] = co_await std::move(resolve);
    if (generation != self->generation_) {
      co_return;
    }
    auto ws = self->ws_;
    boost::system::error_code error = resolve_error;
    if (!error) {
      auto connect =
          beast::get_lowest_layer(*ws).async_connect(found, asio::as_tuple(asio::use_awaitable));
      auto [connect_error, at] = co_await std::move(connect);
      (void)at;
      error = connect_error;
    }
    if (!error && generation == self->generation_) {
      auto handshake = ws->async_handshake(url.host + ":" + url.port, url.target,
                                           asio::as_tuple(asio::use_awaitable));
      auto [handshake_error] = co_await std::move(handshake);
      error = handshake_error;
    }
    if (generation != self->generation_) {
      co_return;
    }
    if (error) {
      self->record_({{"kind", "room_error"}, {"message", "join: " + error.message()}});
      co_return;
    }
    self->record_({{"kind", "room_joined"}, {"ws_url", self->room_url_}});
    for (int i = 0; i < self->script_.value("ready", 1); ++i) {
      self->send_room({{"type", "ready"}});
    }
    beast::flat_buffer buffer;
    for (;;) {
      auto read = ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
      auto [read_error, n] = co_await std::move(read);
      (void)n;
      if (generation != self->generation_) {
        co_return;
      }
      if (read_error) {
        self->record_({{"kind", "room_error"}, {"message", "read: " + read_error.message()}});
        co_return;
      }
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      self->on_room_message(text);
    }
  }

  void send_room(Value message) {
    message["sender"] = kOurSender;
    record_({{"kind", "room_sent"}, {"type", message.value("type", std::string())}});
    outbox_.push_back(velmora::json::write_compact(message));
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(io_, drain_outbox(generation_, shared_from_this()), asio::detached);
    }
  }

  static asio::awaitable<void> drain_outbox(int generation, std::shared_ptr<RoomClient> self) {
    auto ws = self->ws_;
    while (generation == self->generation_ && !self->outbox_.empty() && ws) {
      std::string text = std::move(self->outbox_.front());
      self->outbox_.pop_front();
      auto write = ws->async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      auto [error, n] = co_await std::move(write);
      (void)n;
      if (error) {
        break;
      }
    }
    self->writing_ = false;
  }

  void on_room_message(const std::string& text) {
    auto message = velmora::json::parse(text);
    if (!message || !message->is_object()) {
      record_({{"kind", "room_error"}, {"message", "unparsable room message"}});
      return;
    }
    const std::string sender = message->value("sender", std::string());
    const std::string type = message->value("type", std::string());
    if (sender == kOurSender) {
      return;
    }
    record_({{"kind", "room_received"}, {"type", type}, {"sender", sender}});
    if (type == "offer") {
      start_receiver();
      if (receiver_) {
        receiver_->writer.send("offer", Value{{"sdp", message->value("sdp", std::string())}});
      }
    } else if (type == "candidate" && receiver_) {
      const Value candidate = message->value("candidate", Value());
      if (candidate.is_object() && !candidate.value("candidate", std::string()).empty()) {
        receiver_->writer.send("candidate", candidate);
      }
    }
  }

  // A fresh receiver for each offer: the desktop builds a new peer connection for each.
  void start_receiver() {
    receiver_.reset();
    first_frame_sent_ = false;
    last_decoded_ = 0;
    timers_.clear();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      record_({{"kind", "room_error"}, {"message", "socketpair failed"}});
      return;
    }
    ::fcntl(fds[1], F_SETFD, 0);  // the child's end survives exec
    base::ProcessSpec child;
    child.argv = {script_.value("receiver", std::string()),
                  "--channel-fd=" + std::to_string(fds[1])};
    child.kept_fds = {fds[1]};
    auto process = base::Process::spawn(child);
    ::close(fds[1]);
    if (!process) {
      ::close(fds[0]);
      record_({{"kind", "room_error"}, {"message", "receiver: " + process.error()}});
      return;
    }
    receiver_ = std::make_unique<Receiver>(std::move(*process),
                                           asio::posix::stream_descriptor(io_, fds[0]), fds[0]);
    ++receiver_generation_;
    asio::co_spawn(io_, read_receiver(receiver_generation_, shared_from_this()), asio::detached);
    asio::co_spawn(io_, ask_reports(receiver_generation_, shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> read_receiver(int generation, std::shared_ptr<RoomClient> self) {
    for (;;) {
      if (generation != self->receiver_generation_ || !self->receiver_) {
        co_return;
      }
      char buffer[8192];
      auto read = self->receiver_->channel.async_read_some(asio::buffer(buffer),
                                                           asio::as_tuple(asio::use_awaitable));
      auto [error, n] = co_await std::move(read);
      if (generation != self->receiver_generation_ || !self->receiver_) {
        co_return;
      }
      if (error) {
        co_return;
      }
      self->receiver_->reader.append(std::string_view(buffer, n));
      while (self->receiver_ && generation == self->receiver_generation_) {
        auto message = self->receiver_->reader.next();
        if (!message) {
          break;
        }
        self->on_receiver_message(*message);
      }
    }
  }

  static asio::awaitable<void> ask_reports(int generation, std::shared_ptr<RoomClient> self) {
    asio::steady_timer timer(self->io_);
    const auto every = std::chrono::milliseconds(self->script_.value("report_every_ms", 500));
    for (;;) {
      timer.expires_after(every);
      auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
      co_await std::move(wait);
      if (generation != self->receiver_generation_ || !self->receiver_) {
        co_return;
      }
      self->receiver_->writer.send("report", Value::object());
    }
  }

  void on_receiver_message(const testing::PeerMessage& message) {
    if (message.kind == "answer") {
      record_({{"kind", "room_answer"}, {"sdp", message.body.value("sdp", std::string())}});
      send_room({{"type", "answer"}, {"sdp", message.body.value("sdp", std::string())}});
    } else if (message.kind == "candidate") {
      send_room({{"type", "candidate"}, {"candidate", message.body}});
    } else if (message.kind == "frames") {
      width_ = message.body.value("width", 0);
      height_ = message.body.value("height", 0);
    } else if (message.kind == "report") {
      on_decoded(message.body.value("decoded", 0));
    } else if (message.kind == "error") {
      record_({{"kind", "room_error"},
               {"message", message.body.value("message", std::string())},
               {"element", message.body.value("element", std::string())},
               {"debug", message.body.value("debug", std::string())}});
    }
  }

  void on_decoded(int decoded) {
    if (decoded <= last_decoded_) {
      return;
    }
    last_decoded_ = decoded;
    record_(
        {{"kind", "room_decoded"}, {"decoded", decoded}, {"width", width_}, {"height", height_}});
    if (first_frame_sent_) {
      return;
    }
    first_frame_sent_ = true;
    send_room({{"type", "receiver_video_track"}});
    send_room({{"type", "receiver_first_frame"}});
    for (const auto& cue : script_.value("cues", Value::array())) {
      auto timer = std::make_shared<asio::steady_timer>(
          io_, std::chrono::milliseconds(cue.value("after_first_frame_ms", 0)));
      timers_.push_back(timer);
      Value message{{"type", cue.value("type", std::string())}};
      if (cue.contains("message")) {
        message["message"] = cue["message"];
      }
      std::weak_ptr<RoomClient> weak = weak_from_this();
      const int generation = receiver_generation_;
      timer->async_wait([weak, generation, message](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!error && self && generation == self->receiver_generation_) {
          self->send_room(message);
        }
      });
    }
  }

  asio::io_context& io_;
  Value script_;
  RecordEvent record_;
  std::string room_url_;
  int generation_ = 0;
  int receiver_generation_ = 0;
  // Shared with the coroutines that use it, so that leaving the room never frees it under them.
  std::shared_ptr<websocket::stream<beast::tcp_stream>> ws_;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  std::unique_ptr<Receiver> receiver_;
  std::vector<std::shared_ptr<asio::steady_timer>> timers_;
  bool first_frame_sent_ = false;
  int last_decoded_ = 0;
  int width_ = 0;
  int height_ = 0;
};

std::shared_ptr<RoomClient>
make_room_client(asio::io_context& io, const Value& room_script, RecordEvent record) {
  return std::make_shared<RoomClient>(io, room_script, std::move(record));
}

void room_datagram(const std::shared_ptr<RoomClient>& client,
                   unsigned port,
                   const std::string& from,
                   const std::string& text) {
  if (client) {
    client->on_datagram(port, from, text);
  }
}

}  // namespace velmora::fake_tv
