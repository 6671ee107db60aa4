// Files beneath a served root, reached one name at a time on descriptors: a symbolic link is
// followed only while it stays beneath the root, so nothing outside it is read, listed, written
// or removed, whatever links the folder holds or gains while a request runs.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "base/page_path.h"

namespace velmora::webdav {

// Whether a link in the last place of a path is followed (the entry's content) or is itself
// the entry (its name: removed, moved or copied as a link).
enum class LastLink { follow, keep };

// One entry beneath the root: the folder holding it, open on its own, and its name there. The
// entry itself may not exist yet. Every later call on it goes through `folder` with the name
// never followed (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW).
struct Entry {
  base::FileDescriptor folder;  // O_PATH
  std::string name;             // "." for the root itself
  std::string relative;         // below the root with the links taken, "" for the root

  bool is_root() const { return relative.empty(); }
};

// `relative` ("a/b", "/" separated, no dot segments needed) below `root`. Fails with the errno:
// ENOENT or ENOTDIR when a folder on the way is missing or is none, EXDEV when a link on the
// way leads out of the root, ELOOP after 40 links; others as the system gives them.
std::expected<Entry, int>
find_beneath(const std::filesystem::path& root, std::string_view relative, LastLink last);

// The entry's attributes, its name not followed; the errno on failure.
std::expected<struct stat, int> stat_entry(const Entry& entry);

// The entry opened with `flags` (O_NOFOLLOW and O_CLOEXEC added); the errno on failure.
std::expected<base::FileDescriptor, int> open_entry(const Entry& entry, int flags);

// The attributes of what `relative` names beneath `root`, links followed while they stay
// there; none when it is missing or lies outside.
std::optional<struct stat> stat_beneath(const std::filesystem::path& root,
                                        std::string_view relative);

// The names in the open folder `folder` ("." and ".." left out), read whole before any is used:
// a directory stream that changes under its reader may skip entries.
std::vector<std::string> folder_names(int folder);

// `name` in `folder` and, for a folder, everything in it; links removed, never followed. False
// at the first entry that cannot be removed or past a nesting depth no client makes.
bool remove_tree_at(int folder, const std::string& name);

}  // namespace velmora::webdav
