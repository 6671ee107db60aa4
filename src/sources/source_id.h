// Unsigned decimal numbers in source identifiers: one optional "+", then digits, with the
// standard failure reasons the web user interface shows.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::sources {

// Reasons: "cannot parse integer from empty string", "invalid digit found in string", "number
// too large to fit in target type".
std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace velmora::sources
