// Base64 (RFC 4648): the standard alphabet with "=" padding, and the URL-safe alphabet without
// padding. Decoding is strict: a text has exactly one decoding or fails.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velmora::base {

std::string base64_encode(std::string_view bytes);

// Fails on a length that is not a multiple of four, any byte outside the alphabet (white space
// included), "=" anywhere but the last one or two places, or padding bits that are not zero.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// "-" and "_" for "+" and "/", and no "=".
std::string base64url_encode(std::string_view bytes);

// As base64_decode for the URL-safe alphabet; any "=" fails, as does a length of 4n+1.
std::expected<std::string, std::string> base64url_decode(std::string_view text);

}  // namespace velmora::base
