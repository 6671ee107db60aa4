// Resolution walks the path one name at a time as the kernel does, so a link met anywhere (also
// after a ".." or below a folder a create would make first) is followed before the scope check.
#include "base/page_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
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

bool is_at_or_below(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // "/a/" iterates as "/", "a", "": a trailing empty name matches anything.
  return root_end == root.end() || (std::next(root_end) == root.end() && root_end->empty());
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

bool is_path_in_scope(std::string_view path, const std::vector<std::string>& roots) {
  auto resolved = resolve_page_path(path);
  if (!resolved) {
    return false;
  }
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
    auto base = resolve_page_path(root);
    return base && is_at_or_below(*resolved, *base);
  });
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

std::expected<RegularFile, FileOpenError> open_regular_file(std::string_view path,
                                                            std::uintmax_t limit) {
  if (has_nul(path)) {
    return std::unexpected(FileOpenError{FileOpenFailure::missing, ENOENT});
  }
  const std::string text(path);

  struct stat st {};

  if (::stat(text.c_str(), &st) != 0) {
    return std::unexpected(FileOpenError{FileOpenFailure::missing, errno});
  }
  if (auto ok = check_regular(st, limit, FileOpenFailure::not_regular); !ok) {
    return std::unexpected(ok.error());
  }
  FileDescriptor fd(::open(text.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected(FileOpenError{FileOpenFailure::open_failed, errno});
  }
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(FileOpenError{FileOpenFailure::stat_failed, errno});
  }
  // The path may name something else by now; the descriptor is what will be read.
  if (auto ok = check_regular(st, limit, FileOpenFailure::not_regular); !ok) {
    return std::unexpected(ok.error());
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) {
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return RegularFile{std::move(fd), static_cast<std::uintmax_t>(st.st_size)};
}

std::string
open_failure_text(const std::string& path, const FileOpenError& error, std::uintmax_t limit) {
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
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(file->size));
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
    ssize_t n = ::read(file->fd.get(), bytes.data() + have, bytes.size() - have);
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

}  // namespace velmora::base
