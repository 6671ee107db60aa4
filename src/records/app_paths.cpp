// Linux folder layout and whole-file helpers.
#include "records/app_paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"
#include "base/utf8.h"

namespace velmora::paths {

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / std::string(kAppIdentifier);
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / ".local" / "share" / std::string(kAppIdentifier);
  }
  return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME names an absolute folder"));
}

std::expected<std::filesystem::path, std::string> log_dir() {
  auto base = app_data_dir();
  if (!base) {
    return base;
  }
  return *base / "logs";
}

std::filesystem::path velmoracast_dir() {
  const char* home = std::getenv("HOME");
  if (home && base::is_valid_utf8(home)) {
    return std::filesystem::path(home) / ".velmoracast";
  }
  return std::filesystem::path(".") / ".velmoracast";
}

std::filesystem::path temp_dir() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/') {
    return tmp;
  }
  return "/tmp";
}

std::expected<std::filesystem::path, std::string> make_private_temp_dir(std::string_view prefix) {
  std::string templ = (temp_dir() / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    return std::unexpected(errno_text(errno));
  }
  return std::filesystem::path(buf.data());
}

std::expected<void, std::string>
write_file_atomic(const std::filesystem::path& path, std::string_view contents, FileAccess access) {
  auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::string templ = (dir / ("." + path.filename().string() + ".tmpXXXXXX")).string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) {
    return std::unexpected(errno_text(errno));
  }
  std::size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      int err = errno;
      ::close(fd);
      ::unlink(buf.data());
      return std::unexpected(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (access == FileAccess::by_umask) {
    // Keep the mode a plain file would get, not mkstemp's 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(buf.data());
    return std::unexpected(errno_text(err));
  }
  if (::rename(buf.data(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(buf.data());
    return std::unexpected(errno_text(err));
  }
  return {};
}

void remove_stale_atomic_temporaries(const std::filesystem::path& path) {
  auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const std::string prefix = "." + path.filename().string() + ".tmp";
  constexpr std::size_t kSuffix = 6;  // mkstemp's XXXXXX: letters and digits
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + kSuffix || !name.starts_with(prefix) ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; })) {
      continue;
    }

    struct stat st {};

    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      ::unlink(it->path().c_str());
    }
  }
}

std::error_code make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) {
    return {};
  }
  // Parents first, each made 0700; one made meanwhile by someone else is fine.
  std::filesystem::path made;
  for (const auto& part : dir) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      return {errno, std::generic_category()};
    }
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

namespace {

constexpr int kMaxNarrowDepth = 16;

// `fd` is a folder of this user already narrowed, so nobody else can swap its entries.
void narrow_entries(int fd, int depth) {
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }

    struct stat st {};

    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) {
      continue;
    }
    if (S_ISREG(st.st_mode) && (st.st_mode & 07177) != 0) {
      ::fchmodat(fd, entry->d_name, 0600, AT_SYMLINK_NOFOLLOW);
    } else if (S_ISDIR(st.st_mode) && depth < kMaxNarrowDepth) {
      int sub = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        continue;
      }
      if ((st.st_mode & 07077) != 0 && ::fchmod(sub, 0700) != 0) {
        ::close(sub);
        continue;
      }
      narrow_entries(sub, depth + 1);
    }
  }
  ::closedir(listing);
}

}  // namespace

void narrow_private_tree(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return;
  }

  struct stat st {};

  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
      ((st.st_mode & 07077) != 0 && ::fchmod(fd, 0700) != 0)) {
    ::close(fd);
    return;
  }
  narrow_entries(fd, 0);
}

int open_private_file(const std::filesystem::path& path, PrivateOpen how) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (how) {
  case PrivateOpen::append:
    flags |= O_APPEND;
    break;
  case PrivateOpen::truncate:
    flags |= O_TRUNC;
    break;
  case PrivateOpen::exclusive:
    flags |= O_EXCL | O_NOFOLLOW;
    break;
  }
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 || how == PrivateOpen::exclusive) {
    return fd;
  }

  // A file an earlier version made keeps its mode through O_CREAT: narrow it here.
  struct stat st {};

  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07177) != 0) {
    ::fchmod(fd, 0600);
  }
  return fd;
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view contents) {
  int fd = open_private_file(path, PrivateOpen::truncate);
  if (fd < 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  while (!contents.empty()) {
    ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(base::os_error_text(err));
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return std::unexpected(errno_text(EISDIR));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(errno_text(errno ? errno : ENOENT));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    return std::unexpected(std::string("read failed"));
  }
  return ss.str();
}

}  // namespace velmora::paths
