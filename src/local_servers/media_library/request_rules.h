// The small rules of the media library's request handler that need no server: the "/ov_files"
// rewrite and Basic credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::media_library {

// `path` without every leading "/ov_files" (televisions' file-service paths); the test is on the
// nine bytes, so "/ov_filesx" loses it too. An empty rest is "/".
std::string strip_ov_files_prefix(std::string_view path);

struct BasicCredentials {
  std::string username;
  std::string password;
};

// An "Authorization" value in the Basic scheme (word in any case, a space, more spaces allowed,
// then base64 of UTF-8 "user:password"); none for anything else.
std::optional<BasicCredentials> parse_basic_credentials(std::string_view value);

// Equal bytes, in a time that depends on the lengths only.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace velmora::media_library
