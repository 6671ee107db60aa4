// Resolution walks the path one name at a time as the kernel does, so a link met anywhere (also
// after a ".." or below a folder a create would make first) is followed before the scope check.
// The open that follows takes the resolved names beneath the root's descriptor and refuses any
// link on the way: whatever moved since the check fails instead of leading elsewhere.
#include "base/page_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::base {

namespace {

// The kernel's own limit on links in one lookup.
constexpr int kMaxLinks = 40;

// The names of `text` last first, so the next one is at the back.
void push_names_reversed(std::string_view text, std::vector<std::string>& pending) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto slash = text.find('/', pos);
    auto end = slash == std::string_view::npos ? text.size() : slash;
    if (end > pos) {
      names.emplace_back(text.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  pending.insert(pending.end(), names.rbegin(), names.rend());
}

std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) {
    return "/";
  }
  std::string out;
  for (const auto& name : names) {
    out += '/';
    out += name;
  }
  return out;
}

std::expected<std::string, int> read_link(const std::string& path, const struct stat& st) {
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256), '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      return std::unexpected(errno);
    }
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // the link changed since lstat
  }
}

// The names of `path` below `root`, both as resolve_page_path writes them ("/" or "/a/b"); none
// when `path` is not `root` or below it.
std::optional<std::string> names_below(const std::string& path, const std::string& root) {
  if (root == "/") {
    return path.substr(1);
  }
  if (path == root) {
    return std::string();
  }
  if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
    return path.substr(root.size() + 1);
  }
  return std::nullopt;
}

bool names_parent(std::string_view relative) {
  std::vector<std::string> names;
  push_names_reversed(relative, names);
  return std::find(names.begin(), names.end(), "..") != names.end();
}

// Placing and opening again after the path changed under the lookup; more changes than this
// in a row are taken as someone moving it on purpose.
constexpr int kPlacements = 3;

bool changed_under_lookup(int error) {
  return error == ELOOP || error == EXDEV || error == EAGAIN;
}

// Runs `op(root descriptor, relative names)` on `path` placed beneath its root, placing it again
// when the op meets a change under its lookup; forbidden outside the roots or after too many.
template <class Op, class Value = typename std::invoke_result_t<Op, int, std::string>::value_type>
std::expected<Value, ScopeError>
within_scope(std::string_view path, const std::vector<std::string>& roots, const Op& op) {
  for (int attempt = 0; attempt < kPlacements; ++attempt) {
    auto placed = place_in_scope(path, roots);
    if (!placed) {
      break;
    }
    FileDescriptor root(::open(placed->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
      if (changed_under_lookup(errno)) {
        continue;
      }
      return std::unexpected(ScopeError{false, errno});
    }
    auto done = op(root.get(), placed->relative);
    if (done) {
      if constexpr (std::is_void_v<Value>) {
        return {};
      } else {
        return std::move(*done);
      }
    }
    if (!changed_under_lookup(done.error())) {
      return std::unexpected(ScopeError{false, done.error()});
    }
  }
  return std::unexpected(ScopeError{true, EACCES});
}

}  // namespace

bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

bool has_dot_component(std::string_view path, std::string_view separators) {
  for (;;) {
    const auto end = path.find_first_of(separators);
    const auto name = path.substr(0, end);
    if (name == "." || name == "..") {
      return true;
    }
    if (end == std::string_view::npos) {
      return false;
    }
    path.remove_prefix(end + 1);
  }
}

std::expected<std::filesystem::path, int> resolve_page_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || has_nul(path)) {
    return std::unexpected(EINVAL);
  }
  std::vector<std::string> pending;
  push_names_reversed(path, pending);
  std::vector<std::string> names;  // resolved so far: no link among them
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") {
      continue;
    }
    if (name == "..") {
      if (!names.empty()) {
        names.pop_back();
      }
      continue;
    }
    names.push_back(std::move(name));
    // Every name is looked at, even below a missing one: after a "..", the walk can come back
    // to names that exist.
    std::string here = joined(names);

    struct stat st {};

    if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      continue;
    }
    if (++links > kMaxLinks) {
      return std::unexpected(ELOOP);
    }
    auto target = read_link(here, st);
    if (!target) {
      continue;  // replaced since lstat: taken as it stands
    }
    names.pop_back();
    if (target->starts_with('/')) {
      names.clear();
    }
    push_names_reversed(*target, pending);
  }
  return std::filesystem::path(joined(names));
}

std::optional<ScopedPath> place_in_scope(std::string_view path,
                                         const std::vector<std::string>& roots) {
  auto resolved = resolve_page_path(path);
  if (!resolved) {
    return std::nullopt;
  }
  const std::string text = resolved->string();
  for (const auto& root : roots) {
    auto base = resolve_page_path(root);
    if (!base) {
      continue;
    }
    if (auto relative = names_below(text, base->string())) {
      return ScopedPath{base->string(), std::move(*relative)};
    }
  }
  return std::nullopt;
}

bool is_path_in_scope(std::string_view path, const std::vector<std::string>& roots) {
  return place_in_scope(path, roots).has_value();
}

bool names_regular_file(std::string_view path) {
  struct stat st {};

  return !has_nul(path) && ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.release();
  }
  return *this;
}

namespace detail {

std::expected<FileDescriptor, int>
open_beneath_by_walk(int dir, std::string_view relative, int flags, mode_t mode) {
  if (names_parent(relative)) {
    return std::unexpected(EXDEV);
  }
  std::vector<std::string> names;
  push_names_reversed(relative, names);
  std::reverse(names.begin(), names.end());
  std::erase(names, ".");
  if (names.empty()) {
    FileDescriptor self(::openat(dir, ".", flags | O_CLOEXEC, mode));
    return self.get() >= 0 ? std::expected<FileDescriptor, int>(std::move(self))
                           : std::unexpected(errno);
  }
  FileDescriptor held;  // the folder reached so far, once below `dir`
  int here = dir;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const int open_flags = last ? flags : O_PATH | O_DIRECTORY;
    const char* name = names[i].c_str();
    FileDescriptor next(::openat(here, name, open_flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (next.get() < 0) {
      int error = errno;

      struct stat st {};

      // O_DIRECTORY meets a link as "not a folder": the link is the answer.
      if (error == ENOTDIR && ::fstatat(here, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        error = ELOOP;
      }
      return std::unexpected(error);
    }
    if ((open_flags & O_PATH) != 0) {
      // O_PATH with O_NOFOLLOW opens a link itself rather than failing.
      struct stat st {};

      if (::fstat(next.get(), &st) != 0) {
        return std::unexpected(errno);
      }
      if (S_ISLNK(st.st_mode)) {
        return std::unexpected(ELOOP);
      }
    }
    if (last) {
      return next;
    }
    held = std::move(next);
    here = held.get();
  }
  return std::unexpected(ENOENT);  // not reached: the last name returns above
}

}  // namespace detail

std::expected<FileDescriptor, int>
open_beneath(int dir, std::string_view relative, int flags, mode_t mode) {
  // Placed paths hold no "..": one here is refused, even where it would stay below `dir`.
  if (names_parent(relative)) {
    return std::unexpected(EXDEV);
  }
  const std::string text = relative.empty() ? std::string(".") : std::string(relative);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // The kernel refuses a mode without a create; O_TMPFILE holds O_DIRECTORY's bit.
  how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, text.c_str(), &how, sizeof how);
    if (fd >= 0) {
      return FileDescriptor(static_cast<int>(fd));
    }
    if (errno == EINTR) {
      continue;
    }
    // ENOSYS before Linux 5.6; EPERM where a seccomp filter older than the call refuses it.
    if (errno == ENOSYS || errno == EPERM) {
      return detail::open_beneath_by_walk(dir, relative, flags, mode);
    }
    return std::unexpected(errno);
  }
}

std::expected<FileDescriptor, ScopeError> open_in_scope(std::string_view path,
                                                        const std::vector<std::string>& roots,
                                                        int flags,
                                                        mode_t mode) {
  return within_scope(path, roots, [&](int root, const std::string& relative) {
    return open_beneath(root, relative, flags, mode);
  });
}

namespace {

// Makes each missing name of `relative` below `root`, one folder descriptor after the next.
std::expected<void, int> make_dirs_below(int root, std::string_view relative) {
  std::vector<std::string> names;
  push_names_reversed(relative, names);
  FileDescriptor held;
  int here = root;
  while (!names.empty()) {
    const std::string name = std::move(names.back());
    names.pop_back();
    if (name == ".") {
      continue;
    }
    if (name == "..") {
      return std::unexpected(EXDEV);  // placed paths hold none
    }
    if (::mkdirat(here, name.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(errno);
    }
    auto next = detail::open_beneath_by_walk(here, name, O_PATH | O_DIRECTORY, 0);
    if (!next) {
      return std::unexpected(next.error());
    }
    held = std::move(*next);
    here = held.get();
  }
  return {};
}

}  // namespace

std::expected<void, ScopeError> make_dirs_in_scope(std::string_view path,
                                                   const std::vector<std::string>& roots) {
  return within_scope(path, roots, [](int root, const std::string& relative) {
    return make_dirs_below(root, relative);
  });
}

std::expected<ScopedEntry, ScopeError> open_parent_in_scope(std::string_view path,
                                                            const std::vector<std::string>& roots) {
  if (has_nul(path)) {
    return std::unexpected(ScopeError{false, EINVAL});
  }
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  const auto slash = text.rfind('/');
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  std::string parent = slash == std::string::npos || slash == 0 ? "/" : text.substr(0, slash);
  if (name.empty() || name == "." || name == "..") {
    // The name that ".." or "." stands for, from the resolved path (which holds no link).
    auto resolved = resolve_page_path(path);
    if (!resolved || !resolved->has_filename()) {
      return std::unexpected(ScopeError{false, EINVAL});
    }
    name = resolved->filename().string();
    parent = resolved->parent_path().string();
  }
  auto dir = open_in_scope(parent, roots, O_PATH | O_DIRECTORY);
  if (!dir) {
    return std::unexpected(dir.error());
  }
  return ScopedEntry{std::move(*dir), std::move(name)};
}

namespace {

std::expected<void, FileOpenError>
check_regular(const struct stat& st, std::uintmax_t limit, FileOpenFailure kind_if_not) {
  if (S_ISDIR(st.st_mode)) {
    return std::unexpected(FileOpenError{kind_if_not, EISDIR});
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(FileOpenError{kind_if_not, 0});
  }
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    return std::unexpected(FileOpenError{FileOpenFailure::too_large, EFBIG});
  }
  return {};
}

}  // namespace

namespace {

// `open(flags)` opens what the path names, or fails with its FileOpenError.
template <class Open>
std::expected<RegularFile, FileOpenError> open_checked(const Open& open, std::uintmax_t limit) {
  struct stat st {};

  {
    auto probe = open(O_PATH);
    if (!probe) {
      return std::unexpected(probe.error());
    }
    if (::fstat(probe->get(), &st) != 0) {
      return std::unexpected(FileOpenError{FileOpenFailure::missing, errno});
    }
  }
  if (auto ok = check_regular(st, limit, FileOpenFailure::not_regular); !ok) {
    return std::unexpected(ok.error());
  }
  auto fd = open(O_RDONLY | O_NONBLOCK);
  if (!fd) {
    FileOpenError error = fd.error();
    if (error.kind == FileOpenFailure::missing) {
      error.kind = FileOpenFailure::open_failed;
    }
    return std::unexpected(error);
  }
  if (::fstat(fd->get(), &st) != 0) {
    return std::unexpected(FileOpenError{FileOpenFailure::stat_failed, errno});
  }
  // The path may name something else by now; the descriptor is what will be read.
  if (auto ok = check_regular(st, limit, FileOpenFailure::not_regular); !ok) {
    return std::unexpected(ok.error());
  }
  int flags = ::fcntl(fd->get(), F_GETFL);
  if (flags >= 0) {
    ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return RegularFile{std::move(*fd), static_cast<std::uintmax_t>(st.st_size)};
}

std::expected<std::string, FileOpenError> read_whole(RegularFile file, std::uintmax_t limit) {
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(file.size));
  std::size_t have = 0;
  for (;;) {
    // The file may have grown since fstat: read on until the end, one byte past the limit at
    // the most.
    if (have == bytes.size()) {
      std::size_t grown = std::max<std::size_t>(bytes.size() * 2, 4096);
      bytes.resize(std::min<std::size_t>(grown, static_cast<std::size_t>(limit) + 1));
      if (have == bytes.size()) {
        return std::unexpected(FileOpenError{FileOpenFailure::too_large, EFBIG});
      }
    }
    ssize_t n = ::read(file.fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(FileOpenError{FileOpenFailure::read_failed, errno});
    }
    if (n == 0) {
      break;
    }
    have += static_cast<std::size_t>(n);
  }
  if (have > limit) {
    return std::unexpected(FileOpenError{FileOpenFailure::too_large, EFBIG});
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace

std::expected<RegularFile, FileOpenError> open_regular_file(std::string_view path,
                                                            std::uintmax_t limit) {
  if (has_nul(path)) {
    return std::unexpected(FileOpenError{FileOpenFailure::missing, ENOENT});
  }
  const std::string text(path);
  return open_checked(
      [&](int flags) -> std::expected<FileDescriptor, FileOpenError> {
        FileDescriptor fd(::open(text.c_str(), flags | O_CLOEXEC));
        if (fd.get() < 0) {
          return std::unexpected(FileOpenError{FileOpenFailure::missing, errno});
        }
        return fd;
      },
      limit);
}

std::expected<RegularFile, FileOpenError> open_regular_file_in_scope(
    std::string_view path, const std::vector<std::string>& roots, std::uintmax_t limit) {
  return open_checked(
      [&](int flags) -> std::expected<FileDescriptor, FileOpenError> {
        auto fd = open_in_scope(path, roots, flags);
        if (!fd) {
          return std::unexpected(FileOpenError{fd.error().forbidden ? FileOpenFailure::forbidden
                                                                    : FileOpenFailure::missing,
                                               fd.error().error});
        }
        return std::move(*fd);
      },
      limit);
}

std::string
open_failure_text(const std::string& path, const FileOpenError& error, std::uintmax_t limit) {
  if (error.kind == FileOpenFailure::forbidden) {
    return "forbidden path: " + path;
  }
  if (error.kind == FileOpenFailure::not_regular && error.error == 0) {
    return "not a regular file: " + path;
  }
  if (error.kind == FileOpenFailure::too_large) {
    return "file too large to read: " + path + " (more than " + std::to_string(limit) + " bytes)";
  }
  return std::strerror(error.error);
}

std::expected<std::string, FileOpenError> read_regular_file(std::string_view path,
                                                            std::uintmax_t limit) {
  auto file = open_regular_file(path, limit);
  if (!file) {
    return std::unexpected(file.error());
  }
  return read_whole(std::move(*file), limit);
}

std::expected<std::string, FileOpenError> read_regular_file_in_scope(
    std::string_view path, const std::vector<std::string>& roots, std::uintmax_t limit) {
  auto file = open_regular_file_in_scope(path, roots, limit);
  if (!file) {
    return std::unexpected(file.error());
  }
  return read_whole(std::move(*file), limit);
}

}  // namespace velmora::base
