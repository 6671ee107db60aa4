// Small uploads into the file-transfer inbox, each one PUT on one kept-alive connection: the
// request handling, the free-name rule and the record appended to a growing records file.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "local_servers/transfer/transfer_server.h"
#include "records/app_paths.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace velmora;

// Registration succeeds at once: the benchmark measures the inbox, not an mDNS daemon.
class QuietResponder : public mdns::Responder {
public:
  std::expected<void, std::string> register_service(const records::MdnsServiceInfo&) override {
    return {};
  }

  std::expected<void, std::string> unregister(std::string_view) override { return {}; }

  std::expected<void, std::string> shutdown() override { return {}; }
};

// One kept-alive connection: a PUT, then its whole answer head and body.
class Client {
public:
  Client(asio::io_context& io, std::uint16_t port) : socket_(io) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }

  unsigned put(const std::string& path, const std::string& body) {
    std::string request = "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nx-qzc-device-type: pc\r\n\r\n" + body;
    asio::write(socket_, asio::buffer(request));
    asio::read_until(socket_, buffer_, "\r\n\r\n");
    std::string head(asio::buffers_begin(buffer_.data()), asio::buffers_end(buffer_.data()));
    auto end = head.find("\r\n\r\n") + 4;
    std::size_t length = 0;
    if (auto at = head.find("ontent-Length: "); at != std::string::npos && at < end) {
      length = std::stoul(head.substr(at + 15));
    }
    buffer_.consume(end);
    if (buffer_.size() < length) {
      asio::read(socket_, buffer_, asio::transfer_exactly(length - buffer_.size()));
    }
    buffer_.consume(length);
    return static_cast<unsigned>(std::stoul(head.substr(9, 3)));
  }

private:
  asio::ip::tcp::socket socket_;
  asio::streambuf buffer_;
};

void BM_InboxSmallPuts(benchmark::State& state) {
  auto data = paths::make_private_temp_dir("inbox_bench");
  if (!data) {
    state.SkipWithError(data.error().c_str());
    return;
  }
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  asio::thread_pool blocking(4);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&io] { io.run(); });
  }
  app::TransferServerState transfer_state;
  transfer::TransferServerDeps deps{
      .state = &transfer_state,
      .blocking = &blocking,
      .lock = std::make_shared<transfer::StartStopLock>(io),
      .emit = {},
      .app_data_dir = [dir = *data]() -> std::expected<fs::path, std::string> { return dir; },
      .host_name = {},
      .default_route_address = {},
      .create_responder = []() -> std::expected<mdns::ResponderPtr, std::string> {
        return std::make_shared<QuietResponder>();
      },
      .allowed_origins = {},
      .discovery_port = 0};
  // The records file lives under XDG_DATA_HOME's identifier folder.
  ::setenv("XDG_DATA_HOME", data->c_str(), 1);
  auto started =
      asio::co_spawn(io, transfer::ensure_transfer_server_started(deps), asio::use_future);
  auto info = started.get();
  if (!info) {
    state.SkipWithError(info.error().c_str());
  } else {
    asio::io_context client_io;
    Client client(client_io, info->port);
    const std::string body(512, 'x');
    std::size_t n = 0;
    for (auto _ : state) {
      unsigned status = client.put("/VelmoraCast_Files/note" + std::to_string(n++) + ".txt", body);
      if (status != 201) {
        state.SkipWithError("upload not stored");
        break;
      }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    state.SetBytesProcessed(static_cast<std::int64_t>(n * body.size()));
  }
  asio::co_spawn(io, transfer::stop_transfer_server(deps), asio::use_future).get();
  work.reset();
  for (auto& worker : workers) {
    worker.join();
  }
  blocking.join();
  fs::remove_all(*data);
}

BENCHMARK(BM_InboxSmallPuts)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
