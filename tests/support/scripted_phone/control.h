// The scripted phone's control connection: the length-prefixed text frames, the receiver's
// greeting, the phone's HELLO, clock probes, the phone's reports, and reading what the receiver
// sends (control_enable, key-frame requests, replies).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

namespace velmora::scripted_phone {

// Length (4 bytes, big-endian), then the text bytes.
std::vector<std::uint8_t> control_frame_bytes(std::string_view text);
// Only a length, for frames a well-behaved phone never writes.
std::vector<std::uint8_t> control_header_bytes(std::uint32_t length);

// In "KEYWORD|key=value|...": the value of the first part after the keyword that begins with
// `key` and "=".
std::optional<std::string> control_line_value(std::string_view line, std::string_view key);

// "HELLO|sessionId=..." with the optional version and feature list (names joined by ",").
std::string phone_hello(std::optional<std::string_view> session_id,
                        std::optional<std::string_view> proto_version,
                        std::optional<std::string_view> features);

// A display_info report; 64-bit values so tests can go beyond what the receiver accepts.
std::string display_info_message(std::int64_t frame_width,
                                 std::int64_t frame_height,
                                 std::int64_t content_x,
                                 std::int64_t content_y,
                                 std::int64_t content_width,
                                 std::int64_t content_height);

constexpr std::chrono::milliseconds kControlReadLimit{5000};

// A phone's end of one control connection. Errors are texts: "closed: <reason>" when the
// receiver ended the connection, "timed out" when nothing came within the limit.
class PhoneControl {
public:
  explicit PhoneControl(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // The next frame's text.
  boost::asio::awaitable<std::expected<std::string, std::string>>
  read(std::chrono::milliseconds limit = kControlReadLimit);

  // True once the receiver has closed the connection (reads until end of stream; frames on the
  // way are dropped).
  boost::asio::awaitable<bool> wait_closed(std::chrono::milliseconds limit = kControlReadLimit);

  boost::asio::awaitable<bool> write(std::string_view text);
  boost::asio::awaitable<bool> write_bytes(std::span<const std::uint8_t> bytes);

  // Reads the receiver's greeting ("HELLO|role=tv|transport=tcp_multi_port|control=PORT") and
  // answers its UDP control port.
  boost::asio::awaitable<std::expected<std::uint16_t, std::string>> read_greeting();

  // Writes one frame and answers the next frame read.
  boost::asio::awaitable<std::expected<std::string, std::string>> exchange(std::string text);

  // Sends the HELLO and answers the receiver's reply (a status_request or a control_error).
  boost::asio::awaitable<std::expected<std::string, std::string>>
  authenticate(std::string_view session_id,
               std::optional<std::string_view> proto_version = std::nullopt,
               std::optional<std::string_view> features = std::nullopt);

  // "PING|t=..." (bare "PING|" without `t`); answers the next frame, the PONG.
  boost::asio::awaitable<std::expected<std::string, std::string>>
  ping(std::optional<std::string_view> t);

  // Reads until a JSON message of `type` arrives; earlier frames are skipped.
  boost::asio::awaitable<std::expected<nlohmann::json, std::string>>
  wait_for(std::string_view type, std::chrono::milliseconds limit = kControlReadLimit);

private:
  boost::asio::awaitable<std::expected<std::string, std::string>>
  read_by(std::chrono::steady_clock::time_point deadline);

  boost::asio::ip::tcp::socket socket_;
};

}  // namespace velmora::scripted_phone
