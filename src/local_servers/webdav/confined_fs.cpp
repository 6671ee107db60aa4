// The walk opens each folder on the way beneath the one before with O_NOFOLLOW and reads a link
// itself with readlinkat, so a name swapped for a link meanwhile is met as a link, never
// followed by the kernel. ".." in a link is taken on the walk's own stack, which ends at the root.
#include "local_servers/webdav/confined_fs.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::webdav {

namespace fs = std::filesystem;
using base::FileDescriptor;

namespace {

// The kernel's own limit on links in one lookup.
constexpr int kMaxLinks = 40;
// Deeper than any tree a client builds on purpose; keeps a removal's stack and descriptors bounded.
constexpr int kMaxTreeDepth = 256;

// The names of `text` in order, empty and "." ones dropped.
std::vector<std::string> names_of(std::string_view text) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t slash = text.find('/', pos);
    const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
    const std::string_view name = text.substr(pos, end - pos);
    if (!name.empty() && name != ".") {
      names.emplace_back(name);
    }
    pos = end + 1;
  }
  return names;
}

std::expected<std::string, int> read_link_at(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (n < 0) {
      return std::unexpected(errno);
    }
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// `path` below `prefix` ("" for the prefix itself), none when it lies elsewhere.
std::optional<std::string> below(std::string_view path, std::string_view prefix) {
  while (prefix.size() > 1 && prefix.ends_with('/')) {
    prefix.remove_suffix(1);
  }
  if (prefix.empty() || !path.starts_with(prefix)) {
    return std::nullopt;
  }
  const std::string_view rest = path.substr(prefix.size());
  if (prefix == "/") {
    return std::string(rest);
  }
  if (!rest.empty() && rest.front() != '/') {
    return std::nullopt;
  }
  return std::string(rest);
}

// The names an absolute link target has below the root, under the root's name as given or its
// real one; none when it points elsewhere.
std::optional<std::string>
inside_root(const std::string& target, const fs::path& root, int root_fd) {
  std::error_code ignored;
  if (auto rest = below(target, fs::absolute(root, ignored).lexically_normal().string())) {
    return rest;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(root_fd);
  if (auto real = read_link_at(AT_FDCWD, self)) {
    return below(target, *real);
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) {
      out += '/';
    }
    out += name;
  }
  return out;
}

bool remove_tree_depth(int folder, const std::string& name, int depth) {
  struct stat info {};

  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (!S_ISDIR(info.st_mode)) {
    return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
  }
  if (depth >= kMaxTreeDepth) {
    return false;
  }
  FileDescriptor inner(
      ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (inner.get() < 0) {
    return false;
  }
  for (const std::string& child : folder_names(inner.get())) {
    if (!remove_tree_depth(inner.get(), child, depth + 1)) {
      return false;
    }
  }
  return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

std::expected<Entry, int>
find_beneath(const fs::path& root, std::string_view relative, LastLink last) {
  FileDescriptor root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) {
    return std::unexpected(errno);
  }
  // The folders walked so far below the root, and their names.
  std::vector<FileDescriptor> folders;
  std::vector<std::string> walked;
  auto current = [&]() {
    return folders.empty() ? root_fd.get() : folders.back().get();
  };
  // Still to walk, the next name last.
  std::vector<std::string> pending = names_of(relative);
  std::reverse(pending.begin(), pending.end());
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == "..") {
      if (folders.empty()) {
        return std::unexpected(EXDEV);
      }
      folders.pop_back();
      walked.pop_back();
      continue;
    }
    const bool is_last = pending.empty();
    if (is_last && last == LastLink::keep) {
      pending.push_back(std::move(name));
      break;
    }
    if (!is_last) {
      FileDescriptor next(
          ::openat(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() >= 0) {
        folders.push_back(std::move(next));
        walked.push_back(std::move(name));
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) {
        return std::unexpected(errno);
      }
    }
    auto target = read_link_at(current(), name);
    if (!target) {
      if (is_last) {
        // Not a link (or not there): the entry itself.
        pending.push_back(std::move(name));
        break;
      }
      return std::unexpected(target.error() == EINVAL ? ENOTDIR : target.error());
    }
    if (++links > kMaxLinks) {
      return std::unexpected(ELOOP);
    }
    std::string from = *target;
    if (target->starts_with('/')) {
      auto rest = inside_root(*target, root, root_fd.get());
      if (!rest) {
        return std::unexpected(EXDEV);
      }
      folders.clear();
      walked.clear();
      from = std::move(*rest);
    }
    std::vector<std::string> names = names_of(from);
    pending.insert(pending.end(), names.rbegin(), names.rend());
  }
  Entry entry;
  if (!pending.empty()) {
    entry.name = std::move(pending.back());
  } else if (walked.empty()) {
    return Entry{std::move(root_fd), ".", ""};
  } else {
    // The walk ended on a folder (a link to it, or ".."): the folder is the entry, in its parent.
    entry.name = walked.back();
    walked.pop_back();
    folders.pop_back();
  }
  walked.push_back(entry.name);
  entry.relative = joined(walked);
  if (folders.empty()) {
    entry.folder = std::move(root_fd);
  } else {
    entry.folder = std::move(folders.back());
  }
  return entry;
}

std::expected<struct stat, int> stat_entry(const Entry& entry) {
  struct stat info {};

  if (::fstatat(entry.folder.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(errno);
  }
  return info;
}

std::expected<FileDescriptor, int> open_entry(const Entry& entry, int flags) {
  FileDescriptor fd(
      ::openat(entry.folder.get(), entry.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected(errno);
  }
  return fd;
}

std::optional<struct stat> stat_beneath(const fs::path& root, std::string_view relative) {
  auto entry = find_beneath(root, relative, LastLink::follow);
  if (!entry) {
    return std::nullopt;
  }
  auto info = stat_entry(*entry);
  if (!info) {
    return std::nullopt;
  }
  return *info;
}

std::vector<std::string> folder_names(int folder) {
  std::vector<std::string> names;
  const int copy = ::dup(folder);
  if (copy < 0) {
    return names;
  }
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  ::closedir(stream);
  return names;
}

bool remove_tree_at(int folder, const std::string& name) {
  return remove_tree_depth(folder, name, 0);
}

}  // namespace velmora::webdav
