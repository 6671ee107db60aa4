// The media server's configuration text with our API secret written in: the "secret" of its
// "[api]" section replaced, added to the section, or the section added at the end.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::rtsp {

std::string with_api_secret(std::string_view ini, std::string_view secret);

// The value of `key` in `[section]` (the last one given), trimmed; absent when not there.
std::optional<std::string>
ini_value(std::string_view ini, std::string_view section, std::string_view key);

}  // namespace velmora::rtsp
