// The WebDAV handler behind the cross-origin layer, served on 127.0.0.1 by a runtime of its own,
// optionally behind Basic credentials as the media library asks for them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "local_servers/webdav/cross_origin.h"
#include "local_servers/webdav/http_server.h"

namespace velmora::webdav::testing {

struct TestServerOptions {
  std::filesystem::path root{};
  std::optional<std::string> user{};  // with `password`: requests need these Basic credentials
  std::optional<std::string> password{};
  CrossOriginOptions cross_origin{};
  ServeOptions serve{};  // its blocking pool is the server's own
  // Served instead of a new listener on 127.0.0.1 (one bound inside a test's namespace).
  std::optional<TcpListener> listener{};
};

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

class TestServer {
public:
  static std::expected<std::unique_ptr<TestServer>, std::string> start(TestServerOptions options);

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer();

  std::uint16_t port() const { return port_; }

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(const std::string& path = "/") const;

  // Sends the stop signal; returns once the open connections finished, with the serve result.
  std::expected<void, std::string> stop();

  // Blocks until serving ended by itself or by a stop; the serve result.
  std::expected<void, std::string> wait();

private:
  TestServer() = default;

  boost::asio::io_context io_;
  boost::asio::thread_pool blocking_{4};
  std::vector<std::thread> workers_;
  std::optional<StopSender> stop_;
  std::uint16_t port_ = 0;
  std::expected<void, std::string> served_;
  bool joined_ = false;
};

}  // namespace velmora::webdav::testing
