// Placement of a source picture inside a target frame by fit mode ("contain", "cover", "fill"),
// with even sizes as the H.264 senders (RTSP and direct) need them.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::base {

// The scaled picture and the offset of its top-left corner in the target frame.
struct FitRect {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const FitRect&, const FitRect&) = default;
};

// Pure. "cover" may overhang (negative offsets); any other mode than "cover" or "fill" is
// "contain". A size of 0 or less anywhere gives the target raised to 1 at (0, 0).
FitRect compute_fit_rect(std::string_view fit_mode,
                         std::int32_t src_width,
                         std::int32_t src_height,
                         std::int32_t target_width,
                         std::int32_t target_height);

// The uniform scale of a positive source size into a positive target: the larger of the two
// axis scales for "cover", the smaller for every other mode.
double fit_scale(std::string_view fit_mode,
                 std::int32_t src_width,
                 std::int32_t src_height,
                 std::int32_t target_width,
                 std::int32_t target_height);

// value rounded to the nearest integer, halves away from zero, saturated to 32 bits.
std::int32_t round_to_i32(double value);

}  // namespace velmora::base
