// The WebDAV handler behind the cross-origin layer on 127.0.0.1, as the tests and the benchmark
// drive it: prints "LISTENING <port>" and serves until SIGTERM or SIGINT.
// Usage: webdav_serve --root DIR [--user U --password P] [--origin O]... [--host H]...
//        [--host-name N]
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/base64.h"
#include "local_servers/webdav/cross_origin.h"
#include "local_servers/webdav/http_server.h"
#include "local_servers/webdav/webdav_handler.h"

namespace asio = boost::asio;
using namespace velmora::webdav;  // NOLINT(google-build-using-namespace)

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

// Basic credentials in front of the handler, as the media library asks for them.
asio::awaitable<Response> checked(std::shared_ptr<const Handler> inner,
                                  std::shared_ptr<const Credentials> wanted,
                                  Request request) {
  bool ok = false;
  if (const auto header = request.headers.get("Authorization");
      header && header->size() > 6 &&
      (header->starts_with("Basic ") || header->starts_with("basic "))) {
    if (auto decoded = velmora::base::base64_decode(header->substr(6))) {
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

int main(int argc, char** argv) {
  std::string root;
  std::optional<Credentials> credentials;
  CrossOriginOptions cross_origin;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--root") {
      root = value;
    } else if (flag == "--user") {
      credentials = credentials.value_or(Credentials{});
      credentials->user = value;
    } else if (flag == "--password") {
      credentials = credentials.value_or(Credentials{});
      credentials->password = value;
    } else if (flag == "--origin") {
      cross_origin.allowed_origins.push_back(value);
    } else if (flag == "--host") {
      cross_origin.advertised_hosts.push_back(value);
    } else if (flag == "--host-name") {
      cross_origin.host_name = value;
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "webdav_serve: --root is needed\n");
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  asio::io_context io;
  asio::thread_pool blocking(4);
  auto listener = TcpListener::bind("127.0.0.1", 0);
  if (!listener) {
    std::fprintf(stderr, "webdav_serve: %s\n", listener.error().c_str());
    return 1;
  }
  const auto port = listener->local_port();
  Handler handler = make_webdav_handler({.root = root, .blocking = &blocking});
  if (credentials) {
    handler = [inner = std::make_shared<const Handler>(std::move(handler)),
               wanted = std::make_shared<const Credentials>(*credentials)](Request request) {
      return checked(inner, wanted, std::move(request));
    };
  }
  handler = with_cross_origin(std::move(handler), std::move(cross_origin));
  auto [stop, stopped] = make_stop_channel();
  int exit_code = 0;
  asio::co_spawn(
      io, serve_http(std::move(*listener), std::move(handler), stopped, {.blocking = &blocking}),
      [&exit_code](const std::exception_ptr&, std::expected<void, std::string> served) {
        if (!served) {
          std::fprintf(stderr, "webdav_serve: %s\n", served.error().c_str());
          exit_code = 1;
        }
      });
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) {
    workers.emplace_back([&io] { io.run(); });
  }
  std::printf("LISTENING %u\n", static_cast<unsigned>(*port));
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  stop.send();
  for (std::thread& worker : workers) {
    worker.join();
  }
  blocking.join();
  return exit_code;
}
