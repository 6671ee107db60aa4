// Frames are read exactly by their announced lengths, so a sender that gets a header wrong
// shows up as nonsense fields in the log rather than as a quiet resync.
#include "fake_tv_media.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::fake_tv {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using velmora::json::Value;

struct PortScript {
  std::uint16_t port = 0;
  std::string dump;
  std::uint64_t close_after = 0;
  bool no_read = false;
};

struct PortState {
  PortScript script;
  std::ofstream dump;
  std::uint64_t connections = 0;
  // The announced AudioSpecificConfig: profile, sampling-frequency index, channels.
  std::optional<std::array<std::uint8_t, 3>> audio_config;
};

std::uint64_t big_endian(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

Value nal_types(const std::vector<std::uint8_t>& payload) {
  Value types = Value::array();
  for (std::size_t i = 0; i + 3 < payload.size(); ++i) {
    if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1) {
      types.push_back(payload[i + 3] & 0x1F);
      i += 2;
    }
  }
  return types;
}

// ADTS header for one raw AAC frame of `size` bytes.
std::array<std::uint8_t, 7> adts_header(const std::array<std::uint8_t, 3>& config,
                                        std::size_t size) {
  const std::size_t full = size + 7;
  const auto [profile, index, channels] = config;
  return {0xFF,
          0xF1,
          static_cast<std::uint8_t>((profile << 6) | (index << 2) | (channels >> 2)),
          static_cast<std::uint8_t>(((channels & 3) << 6) | (full >> 11)),
          static_cast<std::uint8_t>((full >> 3) & 0xFF),
          static_cast<std::uint8_t>(((full & 7) << 5) | 0x1F),
          0xFC};
}

asio::awaitable<bool> read_exactly(tcp::socket& socket, std::uint8_t* into, std::size_t n) {
  auto [error, got] =
      co_await asio::async_read(socket, asio::buffer(into, n), asio::as_tuple(asio::use_awaitable));
  co_return !error && got == n;
}

asio::awaitable<void>
serve_media(tcp::socket socket, bool video, std::shared_ptr<PortState> state, RecordEvent record) {
  const std::uint64_t connection = ++state->connections;
  const std::uint16_t port = state->script.port;
  const std::string kind = video ? "video" : "audio";
  record({{"kind", kind + "_accept"},
          {"port", port},
          {"connection", connection},
          {"from", socket.remote_endpoint().address().to_string()}});
  if (state->script.no_read) {
    // Holds the connection open, reading nothing, until the peer goes.
    co_await socket.async_wait(tcp::socket::wait_error, asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  const std::size_t header_bytes = video ? 16 : 17;
  std::uint64_t frames = 0;
  for (;;) {
    std::uint8_t header[17];
    if (!co_await read_exactly(socket, header, header_bytes)) {
      break;
    }
    const std::uint8_t* at = video ? header : header + 1;
    const std::uint64_t pts = big_endian(at, 8);
    const std::uint64_t length = big_endian(at + 8, 4);
    const std::uint64_t word = big_endian(at + 12, 4);
    if (length < 4 || length > (64U << 20)) {
      record({{"kind", kind + "_bad_length"}, {"connection", connection}, {"length", length}});
      break;
    }
    std::vector<std::uint8_t> payload(length - 4);
    if (!co_await read_exactly(socket, payload.data(), payload.size())) {
      break;
    }
    ++frames;
    // Wall clock beside the log's monotonic one: senders stamp frames with the wall clock.
    const auto wall_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    Value event{{"kind", kind + "_frame"},  {"wall_us", wall_us}, {"port", port},
                {"connection", connection}, {"pts", pts},         {"length", length}};
    if (video) {
      event["key"] = (word >> 31) != 0;
      event["seq"] = word & 0x7FFF'FFFFU;
      event["nal_types"] = nal_types(payload);
      state->dump.write(reinterpret_cast<const char*>(payload.data()),
                        static_cast<std::streamsize>(payload.size()));
    } else {
      event["type"] = header[0];
      event["seq"] = word;
      event["bytes"] = payload.size();
      if (header[0] == 3 && payload.size() >= 2) {
        state->audio_config = std::array<std::uint8_t, 3>{
            static_cast<std::uint8_t>((payload[0] >> 3) - 1),
            static_cast<std::uint8_t>(((payload[0] & 7) << 1) | (payload[1] >> 7)),
            static_cast<std::uint8_t>((payload[1] >> 3) & 15)};
      } else if (state->audio_config && state->dump.is_open()) {
        const auto adts = adts_header(*state->audio_config, payload.size());
        state->dump.write(reinterpret_cast<const char*>(adts.data()), adts.size());
        state->dump.write(reinterpret_cast<const char*>(payload.data()),
                          static_cast<std::streamsize>(payload.size()));
      }
    }
    state->dump.flush();
    record(std::move(event));
    if (connection == 1 && state->script.close_after != 0 && frames >= state->script.close_after) {
      break;
    }
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  record(
      {{"kind", kind + "_closed"}, {"port", port}, {"connection", connection}, {"frames", frames}});
}

asio::awaitable<void> listen_media(tcp::acceptor acceptor,
                                   bool video,
                                   std::shared_ptr<PortState> state,
                                   RecordEvent record) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) {
      co_return;
    }
    asio::co_spawn(acceptor.get_executor(), serve_media(std::move(socket), video, state, record),
                   asio::detached);
  }
}

}  // namespace

void start_media_ports(asio::io_context& io, const Value& script, const RecordEvent& record) {
  for (const bool video : {true, false}) {
    const Value entry = script.value(video ? "video" : "audio", Value::object());
    if (!entry.contains("port") || entry.value("refuse", false)) {
      continue;
    }
    auto state = std::make_shared<PortState>();
    state->script.port = entry["port"].get<std::uint16_t>();
    state->script.dump = entry.value("dump", std::string());
    state->script.close_after = entry.value("close_after", std::uint64_t{0});
    state->script.no_read = entry.value("no_read", false);
    if (!state->script.dump.empty()) {
      state->dump.open(state->script.dump, std::ios::binary | std::ios::trunc);
    }
    tcp::acceptor acceptor(io);
    const tcp::endpoint at(asio::ip::address_v4::any(), state->script.port);
    acceptor.open(at.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
    asio::co_spawn(io, listen_media(std::move(acceptor), video, state, record), asio::detached);
  }
}

}  // namespace velmora::fake_tv
