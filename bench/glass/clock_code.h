// The clock code the painter draws and the readers read back: a frame's sequence number and the
// CLOCK_MONOTONIC time it was painted, as two rows of black and white cells with a checksum.
// Pure arithmetic, so the painter, the readers and the tests share one definition.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace velmora::glass {

inline constexpr int kCodeColumns = 48;
inline constexpr int kCodeRows = 2;
inline constexpr int kCodeCells = kCodeColumns * kCodeRows;

struct ClockStamp {
  std::uint32_t seq = 0;
  // Microseconds of CLOCK_MONOTONIC; 48 bits travel.
  std::uint64_t painted_us = 0;

  bool operator==(const ClockStamp&) const = default;
};

// Where the code sits on the painted screen, in screen pixels; a reader maps it onto a frame of
// another size by the ratio of the sizes.
struct CodeLayout {
  int x = 32;
  int y = 32;
  int cell = 16;
  int screen_width = 1920;
  int screen_height = 1080;
};

// Cell i is row i / kCodeColumns, column i % kCodeColumns; true is white.
using CodeCells = std::array<bool, kCodeCells>;

CodeCells encode_stamp(const ClockStamp& stamp);

// None unless the checksum holds.
std::optional<ClockStamp> decode_cells(const CodeCells& cells);

// An 8-bit luma plane (the Y of I420, NV12 and their kin).
struct LumaView {
  const std::uint8_t* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
};

// The stamp painted into the frame, or none when a cell is neither black nor white, the code
// lies outside the frame or its checksum fails: the frame is unreadable.
std::optional<ClockStamp> read_stamp(const LumaView& frame, const CodeLayout& layout);

std::uint64_t monotonic_us();

}  // namespace velmora::glass
