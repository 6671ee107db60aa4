// Whether an H.264 access unit opens with an IDR picture, read from its first start codes only,
// so the check costs the same whatever the frame's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::receiver {

// Start codes are looked for in this many leading bytes.
inline constexpr std::size_t kKeyFrameScanWindow = 64;

// True when the first NAL unit in the window that is not a sequence parameter set is an IDR
// slice. Any other unit (AUD, SEI, PPS...) ends the scan.
bool scan_says_key_frame(std::span<const std::uint8_t> frame);

}  // namespace velmora::receiver
