// The control frame's length rule and the text check of a received body.
#include "receiver/control/control_frame.h"

#include "base/utf8.h"

namespace velmora::receiver {

std::expected<std::uint32_t, std::string>
control_frame_length(std::span<const std::uint8_t, kControlHeaderBytes> header) {
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (length == 0 || length > kMaxControlFrameLength) {
    return std::unexpected(std::string(kInvalidControlLength));
  }
  return length;
}

std::array<std::uint8_t, kControlHeaderBytes> control_frame_header(std::uint32_t text_bytes) {
  return {static_cast<std::uint8_t>(text_bytes >> 24), static_cast<std::uint8_t>(text_bytes >> 16),
          static_cast<std::uint8_t>(text_bytes >> 8), static_cast<std::uint8_t>(text_bytes)};
}

std::string describe_utf8_fault(std::string_view bytes) {
  const auto fault = base::find_utf8_fault(bytes);
  if (!fault) {
    return {};
  }
  if (fault->truncated) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault->valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " +
         std::to_string(fault->valid_up_to);
}

}  // namespace velmora::receiver
