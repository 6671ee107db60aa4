// Linux folder layout and whole-file helpers.
#include "records/app_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view contents) {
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
  // Keep the mode a plain file would get, not mkstemp's 0600.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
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
