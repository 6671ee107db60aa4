// Every call here takes a folder descriptor and a single name: the *at calls with no following
// of that name keep the work inside the folder page_path opened beneath its root.
#include "base/page_path_ops.h"

#include <array>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::base {

namespace {

constexpr int kTemporaryAttempts = 100;

std::string temporary_name(const std::string& name) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<unsigned char, 6> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    random.fill(0);  // the O_EXCL create below still never takes another file
  }
  std::string out = "." + name + ".tmp";
  for (unsigned char c : random) {
    out += kLetters[c % (sizeof kLetters - 1)];
  }
  return out;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Creates a temporary beside `name`, lets `fill` write it, and renames it over `name`.
template <class Fill>
std::expected<void, int>
replace_by_rename(int dir, const std::string& name, mode_t mode, const Fill& fill) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return std::unexpected(EINVAL);
  }
  std::string temp;
  FileDescriptor fd;
  for (int attempt = 0; attempt < kTemporaryAttempts && fd.get() < 0; ++attempt) {
    temp = temporary_name(name);
    fd = FileDescriptor(
        ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 && errno != EEXIST) {
      return std::unexpected(errno);
    }
  }
  if (fd.get() < 0) {
    return std::unexpected(EEXIST);
  }
  auto fail = [&](int error) -> std::expected<void, int> {
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(error);
  };
  if (auto filled = fill(fd.get()); !filled) {
    return fail(filled.error());
  }
  ::fchmod(fd.get(), mode);
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    return fail(errno);
  }
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    return fail(errno);
  }
  return {};
}

mode_t umask_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A folder below `dir` opened for reading its entries, never through a link.
std::expected<DirPtr, int> open_folder(int dir, const char* name) {
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(errno);
  }
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  return DirPtr(stream);
}

bool is_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties and removes the folder `name` in `dir`, one level at a time on an explicit stack, so
// a deep tree costs descriptors, not the calling thread's stack.
std::expected<void, int> remove_tree_at(int dir, const std::string& name) {
  struct Level {
    DirPtr stream;
    std::string name;  // in the folder of the level above (or `dir`)
  };

  std::vector<Level> levels;
  auto top = open_folder(dir, name.c_str());
  if (!top) {
    return std::unexpected(top.error());
  }
  levels.push_back({std::move(*top), name});
  while (!levels.empty()) {
    Level& level = levels.back();
    const int here = ::dirfd(level.stream.get());
    errno = 0;
    const dirent* entry = ::readdir(level.stream.get());
    if (entry != nullptr) {
      if (is_dot(entry->d_name) || ::unlinkat(here, entry->d_name, 0) == 0 || errno == ENOENT) {
        continue;
      }
      if (errno != EISDIR) {
        return std::unexpected(errno);
      }
      auto below = open_folder(here, entry->d_name);
      if (!below) {
        return std::unexpected(below.error());
      }
      levels.push_back({std::move(*below), entry->d_name});
      continue;
    }
    if (errno != 0) {
      return std::unexpected(errno);
    }
    const std::string done = std::move(level.name);
    levels.pop_back();
    const int parent = levels.empty() ? dir : ::dirfd(levels.back().stream.get());
    if (::unlinkat(parent, done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return std::unexpected(errno);
    }
  }
  return {};
}

}  // namespace

std::expected<void, int>
write_file_at(int dir, const std::string& name, std::string_view contents) {
  return replace_by_rename(dir, name, umask_mode(),
                           [&](int fd) { return write_all(fd, contents); });
}

std::expected<void, int> copy_file_at(int from, int dir, const std::string& name) {
  struct stat st {};

  if (::fstat(from, &st) != 0) {
    return std::unexpected(errno);
  }
  return replace_by_rename(dir, name, st.st_mode & 07777, [&](int fd) -> std::expected<void, int> {
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
      ssize_t n = ::read(from, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected(errno);
      }
      if (n == 0) {
        return {};
      }
      if (auto written = write_all(fd, {buffer.data(), static_cast<std::size_t>(n)}); !written) {
        return written;
      }
    }
  });
}

std::expected<void, int> remove_at(int dir, const std::string& name, bool recursive) {
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) {
    return {};
  }
  if (errno != EISDIR) {
    return std::unexpected(errno);
  }
  if (recursive) {
    return remove_tree_at(dir, name);
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return std::unexpected(errno);
  }
  return {};
}

std::expected<std::vector<FolderEntry>, int> list_folder(int dir) {
  auto stream = open_folder(dir, ".");
  if (!stream) {
    return std::unexpected(stream.error());
  }
  const int here = ::dirfd(stream->get());
  std::vector<FolderEntry> out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream->get());
    if (entry == nullptr) {
      if (errno != 0) {
        return std::unexpected(errno);
      }
      return out;
    }
    if (is_dot(entry->d_name)) {
      continue;
    }
    FolderEntry item{.name = entry->d_name};

    struct stat st {};

    if (::fstatat(here, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      item.is_symlink = S_ISLNK(st.st_mode);
    }
    if (::fstatat(here, entry->d_name, &st, 0) == 0) {
      item.is_directory = S_ISDIR(st.st_mode);
      item.is_file = S_ISREG(st.st_mode);
    }
    out.push_back(std::move(item));
  }
}

}  // namespace velmora::base
