// Request paths as file paths: percent-decoding, the refusal of dot segments and NUL, and the
// encoding of hrefs.
#pragma once

#include <string>
#include <string_view>

#include "base/percent.h"

namespace velmora::webdav {

using base::percent_decode;

// percent_decode, then invalid UTF-8 replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// False when the decoded path holds a NUL or a "." or ".." segment ("/" and "\" both separate
// segments, as some clients write them).
bool is_confined_path(std::string_view decoded_path);

// Every byte outside the unreserved set and "/" as "%XX" (UTF-8 names stay UTF-8 bytes).
std::string percent_encode_path(std::string_view path);

}  // namespace velmora::webdav
