// What the page does to files once page_path has placed them: writes, copies, removals and
// listings on a folder descriptor, never following the name they act on, so nothing outside the
// folder is touched whatever is swapped in meanwhile.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/page_path.h"

namespace velmora::base {

// Writes `contents` as `name` in the folder `dir`: into a temporary beside it, renamed over
// `name` once complete (a link standing there is replaced, not followed), with the mode a new
// file gets under the umask. Fails with errno; the temporary never stays.
std::expected<void, int> write_file_at(int dir, const std::string& name, std::string_view contents);

// The same with the bytes of the open file `from`, and its permission bits.
std::expected<void, int> copy_file_at(int from, int dir, const std::string& name);

// Removes `name` in `dir` without following it: a file, a link or an empty folder, or with
// `recursive` a folder with everything below it (links inside are removed, not followed). A
// name that is not there is no failure.
std::expected<void, int> remove_at(int dir, const std::string& name, bool recursive);

struct FolderEntry {
  std::string name;
  bool is_directory = false;  // these two follow a link
  bool is_file = false;
  bool is_symlink = false;
};

// The entries of the open folder `dir` ("." and ".." left out), in the order the system gives.
std::expected<std::vector<FolderEntry>, int> list_folder(int dir);

}  // namespace velmora::base
