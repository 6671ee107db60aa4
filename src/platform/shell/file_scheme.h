// What "velmora-file://localhost/<path>" serves: the fs plugin's rules (no NUL, the scope on the
// path with its links followed, regular files only), without GTK so it can be tested alone.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/page_path.h"

namespace velmora::shell {

// Opens the percent-decoded `path` for streaming, or the failure text of the request. No size
// limit: the stream is read in pieces, and videos are larger than any preview.
std::expected<base::RegularFile, std::string>
open_file_scheme_path(std::string_view path, const std::vector<std::string>& roots);

}  // namespace velmora::shell
