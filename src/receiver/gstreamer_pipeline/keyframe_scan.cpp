#include "receiver/gstreamer_pipeline/keyframe_scan.h"

#include <algorithm>

namespace velmora::receiver {

namespace {

constexpr std::uint8_t kNalTypeMask = 0x1F;
constexpr std::uint8_t kNalIdrSlice = 5;
constexpr std::uint8_t kNalSequenceParameterSet = 7;

}  // namespace

bool scan_says_key_frame(std::span<const std::uint8_t> frame) {
  const std::size_t n = std::min(frame.size(), kKeyFrameScanWindow);
  if (frame.size() < 5) {
    return false;
  }
  std::size_t i = 0;
  while (i + 4 < n) {
    std::size_t header = 0;
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
      header = i + 3;
    } else if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 0 && frame[i + 3] == 1) {
      header = i + 4;
    } else {
      ++i;
      continue;
    }
    if (header >= n) {
      return false;
    }
    const std::uint8_t type = frame[header] & kNalTypeMask;
    if (type == kNalIdrSlice) {
      return true;
    }
    if (type != kNalSequenceParameterSet) {
      return false;
    }
    i = header + 1;
  }
  return false;
}

}  // namespace velmora::receiver
