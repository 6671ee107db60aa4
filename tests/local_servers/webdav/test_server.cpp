// The test server's handler chain and its runtime.
#include "test_server.h"

#include <boost/asio/co_spawn.hpp>
#include <stdlib.h>

#include "base/base64.h"
#include "local_servers/webdav/webdav_handler.h"

namespace velmora::webdav::testing {

namespace asio = boost::asio;

namespace {

struct Credentials {
  std::string user;
  std::string password;
};

bool same_text(std::string_view a, std::string_view b) {
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

asio::awaitable<Response> checked(std::shared_ptr<const Handler> inner,
                                  std::shared_ptr<const Credentials> wanted,
                                  Request request) {
  bool ok = false;
  if (const auto header = request.headers.get("Authorization");
      header && (header->starts_with("Basic ") || header->starts_with("basic "))) {
    if (auto decoded = base::base64_decode(header->substr(6))) {
      ok = same_text(*decoded, wanted->user + ":" + wanted->password);
    }
  }
  if (!ok) {
    Response refused = text_response(401);
    refused.headers.set("WWW-Authenticate", "Basic realm=\"VelmoraCast\"");
    co_return refused;
  }
  auto task = (*inner)(std::move(request));
  Response response = co_await std::move(task);
  co_return response;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "webdav-test-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::expected<std::unique_ptr<TestServer>, std::string>
TestServer::start(TestServerOptions options) {
  auto listener = options.listener
                      ? std::expected<TcpListener, std::string>(std::move(*options.listener))
                      : TcpListener::bind("127.0.0.1", 0);
  if (!listener) {
    return std::unexpected(listener.error());
  }
  std::unique_ptr<TestServer> server(new TestServer());
  server->port_ = listener->local_port().value_or(0);
  Handler handler = make_webdav_handler({.root = options.root, .blocking = &server->blocking_});
  if (options.user && options.password) {
    handler = [inner = std::make_shared<const Handler>(std::move(handler)),
               wanted = std::make_shared<const Credentials>(
                   Credentials{*options.user, *options.password})](Request request) {
      return checked(inner, wanted, std::move(request));
    };
  }
  handler = with_cross_origin(std::move(handler), std::move(options.cross_origin));
  ServeOptions serve = options.serve;
  serve.blocking = &server->blocking_;
  auto [stop, stopped] = make_stop_channel();
  server->stop_ = std::move(stop);
  TestServer* self = server.get();
  asio::co_spawn(server->io_, serve_http(std::move(*listener), std::move(handler), stopped, serve),
                 [self](const std::exception_ptr& error, std::expected<void, std::string> served) {
                   self->served_ = error ? std::unexpected("serve threw") : std::move(served);
                 });
  for (int i = 0; i < 2; ++i) {
    server->workers_.emplace_back([self] { self->io_.run(); });
  }
  return server;
}

TestServer::~TestServer() {
  stop();
}

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::expected<void, std::string> TestServer::stop() {
  if (stop_) {
    stop_->send();
  }
  return wait();
}

std::expected<void, std::string> TestServer::wait() {
  if (!joined_) {
    for (std::thread& worker : workers_) {
      worker.join();
    }
    blocking_.join();
    joined_ = true;
  }
  return served_;
}

}  // namespace velmora::webdav::testing
