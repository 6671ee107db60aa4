#include "sources/source_id.h"

namespace velmora::sources {

std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty()) {
    return std::unexpected(std::string("cannot parse integer from empty string"));
  }
  // A sign alone is a digit missing, not an empty number.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) {
      return std::unexpected(std::string("invalid digit found in string"));
    }
  }
  // Digit by digit, the first failure wins: "99999999999x" is too large, not a bad digit.
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::unexpected(std::string("invalid digit found in string"));
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) {
      return std::unexpected(std::string("number too large to fit in target type"));
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace velmora::sources
