// The control channel's frame as bytes: a 4-byte big-endian length, then that many bytes of
// UTF-8 text. No sockets here, so the fuzzers build it alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora::receiver {

// The receiver accepts frames of 1 to this many bytes.
inline constexpr std::uint32_t kMaxControlFrameLength = 0xFFFFF;
inline constexpr std::size_t kControlHeaderBytes = 4;
inline constexpr std::string_view kInvalidControlLength = "invalid control message length";

// The text length a received header announces, or the error that ends the connection.
std::expected<std::uint32_t, std::string>
control_frame_length(std::span<const std::uint8_t, kControlHeaderBytes> header);

// The header that goes before a text of `text_bytes` bytes.
std::array<std::uint8_t, kControlHeaderBytes> control_frame_header(std::uint32_t text_bytes);

// What a UTF-8 decoder says of the first fault in `bytes`; empty when they are well-formed.
std::string describe_utf8_fault(std::string_view bytes);

}  // namespace velmora::receiver
