// The commands whose implementing operation is not linked in this build. Their table entries
// read their arguments as declared and answer "<command> is not available in this build".
// Each area that lands removes its own names and adds its handlers.
#pragma once

#include <span>
#include <string_view>

namespace velmora::commands {

std::span<const std::string_view> unavailable_commands();

bool is_unavailable(std::string_view command);

}  // namespace velmora::commands
