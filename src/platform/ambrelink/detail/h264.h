// H.264 byte streams (Annex B): the access units of a stream and its picture size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrelink {

namespace h264 {
// Access units of an Annex B stream, start codes kept.
std::vector<std::string> split_access_units(std::string_view stream);
// Width and height from the first sequence parameter set.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(std::string_view stream);
}  // namespace h264

}  // namespace ambrelink
