// CRC-16/CCITT over the ten payload bytes; cells are read at their centre, over half a cell,
// so the code survives scaling and the blur of a lossy encoder.
#include "glass/clock_code.h"

#include <algorithm>
#include <ctime>

namespace velmora::glass {

namespace {

constexpr int kPayloadBytes = 10;  // 4 of the sequence, 6 of the time
constexpr std::uint64_t kTimeMask = (std::uint64_t{1} << 48) - 1;
// Mean luma of a cell: at most this is black, at least the other is white.
constexpr int kBlackBelow = 96;
constexpr int kWhiteAbove = 160;

std::uint16_t crc16(const std::uint8_t* bytes, int count) {
  std::uint16_t crc = 0xFFFF;
  for (int i = 0; i < count; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (bytes[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::array<std::uint8_t, kPayloadBytes> payload_of(const ClockStamp& stamp) {
  std::array<std::uint8_t, kPayloadBytes> bytes{};
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stamp.seq >> (24 - 8 * i));
  }
  const std::uint64_t time = stamp.painted_us & kTimeMask;
  for (int i = 0; i < 6; ++i) {
    bytes[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(time >> (40 - 8 * i));
  }
  return bytes;
}

}  // namespace

CodeCells encode_stamp(const ClockStamp& stamp) {
  const auto payload = payload_of(stamp);
  const std::uint16_t crc = crc16(payload.data(), kPayloadBytes);
  CodeCells cells{};
  int at = 0;
  for (const std::uint8_t byte : payload) {
    for (int bit = 7; bit >= 0; --bit) {
      cells[static_cast<std::size_t>(at++)] = ((byte >> bit) & 1) != 0;
    }
  }
  for (int bit = 15; bit >= 0; --bit) {
    cells[static_cast<std::size_t>(at++)] = ((crc >> bit) & 1) != 0;
  }
  return cells;
}

std::optional<ClockStamp> decode_cells(const CodeCells& cells) {
  std::array<std::uint8_t, kPayloadBytes> payload{};
  for (int i = 0; i < kPayloadBytes * 8; ++i) {
    payload[static_cast<std::size_t>(i / 8)] =
        static_cast<std::uint8_t>((payload[static_cast<std::size_t>(i / 8)] << 1) |
                                  (cells[static_cast<std::size_t>(i)] ? 1 : 0));
  }
  std::uint16_t crc = 0;
  for (int i = kPayloadBytes * 8; i < kCodeCells; ++i) {
    crc = static_cast<std::uint16_t>((crc << 1) | (cells[static_cast<std::size_t>(i)] ? 1 : 0));
  }
  if (crc != crc16(payload.data(), kPayloadBytes)) {
    return std::nullopt;
  }
  ClockStamp stamp;
  for (int i = 0; i < 4; ++i) {
    stamp.seq = (stamp.seq << 8) | payload[static_cast<std::size_t>(i)];
  }
  for (int i = 4; i < kPayloadBytes; ++i) {
    stamp.painted_us = (stamp.painted_us << 8) | payload[static_cast<std::size_t>(i)];
  }
  return stamp;
}

std::optional<ClockStamp> read_stamp(const LumaView& frame, const CodeLayout& layout) {
  if (frame.data == nullptr || frame.width <= 0 || frame.height <= 0 || layout.screen_width <= 0 ||
      layout.screen_height <= 0) {
    return std::nullopt;
  }
  const double sx = static_cast<double>(frame.width) / layout.screen_width;
  const double sy = static_cast<double>(frame.height) / layout.screen_height;
  const int half_w = std::max(1, static_cast<int>(layout.cell * sx / 4));
  const int half_h = std::max(1, static_cast<int>(layout.cell * sy / 4));
  CodeCells cells{};
  for (int i = 0; i < kCodeCells; ++i) {
    const int row = i / kCodeColumns;
    const int column = i % kCodeColumns;
    const int cx = static_cast<int>((layout.x + column * layout.cell + layout.cell / 2.0) * sx);
    const int cy = static_cast<int>((layout.y + row * layout.cell + layout.cell / 2.0) * sy);
    if (cx - half_w < 0 || cy - half_h < 0 || cx + half_w > frame.width ||
        cy + half_h > frame.height) {
      return std::nullopt;
    }
    long sum = 0;
    for (int y = cy - half_h; y < cy + half_h; ++y) {
      const std::uint8_t* line = frame.data + static_cast<std::ptrdiff_t>(y) * frame.stride;
      for (int x = cx - half_w; x < cx + half_w; ++x) {
        sum += line[x];
      }
    }
    const long mean = sum / (4L * half_w * half_h);
    if (mean <= kBlackBelow) {
      cells[static_cast<std::size_t>(i)] = false;
    } else if (mean >= kWhiteAbove) {
      cells[static_cast<std::size_t>(i)] = true;
    } else {
      return std::nullopt;
    }
  }
  return decode_cells(cells);
}

std::uint64_t monotonic_us() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace velmora::glass
