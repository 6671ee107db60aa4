// The operating system's error texts as users see them: "<message> (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace velmora::base {

// For an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// For an error code from the standard library: its message and value, in the same form.
std::string os_error_text(const std::error_code& ec);

}  // namespace velmora::base
