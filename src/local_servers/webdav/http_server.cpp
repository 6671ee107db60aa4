// Stub: the server lands in the next commit.
#include "local_servers/webdav/http_server.h"

namespace velmora::webdav {

namespace detail {
struct StopState {};
}  // namespace detail

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  state_ = std::move(other.state_);
  return *this;
}

StopSender::~StopSender() = default;

void StopSender::send() {
}

void StopReceiver::on_stop(std::function<void()>) const {
}

std::pair<StopSender, StopReceiver> make_stop_channel() {
  auto state = std::make_shared<detail::StopState>();
  return {StopSender(state), StopReceiver(state)};
}

std::expected<TcpListener, std::string> TcpListener::bind(std::string_view, std::uint16_t) {
  return std::unexpected("not built yet");
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  fd_ = std::exchange(other.fd_, -1);
  return *this;
}

TcpListener::~TcpListener() = default;

std::expected<std::string, std::string> TcpListener::local_address() const {
  return std::unexpected("not built yet");
}

std::expected<std::uint16_t, std::string> TcpListener::local_port() const {
  return std::unexpected("not built yet");
}

boost::asio::awaitable<std::expected<void, std::string>>
serve_http(TcpListener, Handler, StopReceiver, ServeOptions) {
  co_return std::unexpected("not built yet");
}

}  // namespace velmora::webdav
