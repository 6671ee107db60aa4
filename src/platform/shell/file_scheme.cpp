// The file scheme's checks, in the order the fs plugin makes them.
#include "platform/shell/file_scheme.h"

#include <limits>

namespace velmora::shell {

std::expected<base::RegularFile, std::string>
open_file_scheme_path(std::string_view path, const std::vector<std::string>& roots) {
  // "%00" decodes to NUL, which would end the path the system calls see.
  if (base::has_nul(path)) {
    return std::unexpected(std::string(base::kNulPathText));
  }
  const std::string text(path);
  if (!base::is_path_in_scope(text, roots)) {
    return std::unexpected("forbidden path: " + text);
  }
  // Opened beneath the root that holds it: a link swapped in after the check fails the open.
  auto file =
      base::open_regular_file_in_scope(text, roots, std::numeric_limits<std::uintmax_t>::max());
  if (!file) {
    return std::unexpected(base::open_failure_text(text, file.error(), 0));
  }
  return std::move(*file);
}

}  // namespace velmora::shell
