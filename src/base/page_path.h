// Paths that arrive from the page: refused when they hold NUL, placed beneath the scope root that
// holds them, and opened on that root's descriptor, so that no link swapped in after the check
// can carry an open out of it. Regular files are opened as such only, with a size limit.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace velmora::base {

// The file commands' preview limit, also the fs plugin's read limit: 50 MiB, a file of exactly
// this size is still read.
inline constexpr std::uintmax_t kPageReadLimitBytes = 52'428'800;

// The failure text for a path holding NUL: the system calls would use the text before it.
inline constexpr std::string_view kNulPathText = "invalid path: a path must not hold a NUL byte";

bool has_nul(std::string_view path);

// Whether a component of `path`, split at any of `separators`, is "." or "..": a path joined
// from outside names that could step out of the folder the user chose.
bool has_dot_component(std::string_view path, std::string_view separators = "/");

// The absolute path the kernel reaches for `path`: symbolic links followed (dangling ones too,
// since a create would follow them), "." and ".." taken where they stand, and the part that
// does not exist yet added lexically. Fails with EINVAL for a relative path or one holding
// NUL, ELOOP after 40 links.
std::expected<std::filesystem::path, int> resolve_page_path(std::string_view path);

// Whether the resolved `path` is one of the resolved `roots` or lies below one.
bool is_path_in_scope(std::string_view path, const std::vector<std::string>& roots);

// Closes its descriptor when it goes.
class FileDescriptor {
public:
  FileDescriptor() = default;

  explicit FileDescriptor(int fd) : fd_(fd) {}

  ~FileDescriptor();

  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}

  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }

  // The caller owns the descriptor from now on.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_ = -1;
};

// A page path once resolved: the root among the scope's roots (resolved) that holds it, and the
// names below that root, none of which was a link when resolved ("" for the root itself).
struct ScopedPath {
  std::string root;
  std::string relative;
};

// Where `path` lies in the scope, or nothing when it lies outside every root, holds NUL or
// cannot be resolved.
std::optional<ScopedPath> place_in_scope(std::string_view path,
                                         const std::vector<std::string>& roots);

// Opens `relative` below the folder descriptor `dir` with `flags` (O_CLOEXEC added), in the one
// step the kernel offers (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS), else one name at
// a time with O_NOFOLLOW: a link anywhere on the way fails with ELOOP, a ".." with EXDEV, so
// the descriptor is always of something below `dir`. "" opens `dir` itself.
std::expected<FileDescriptor, int>
open_beneath(int dir, std::string_view relative, int flags, mode_t mode = 0);

namespace detail {

// open_beneath's walk, for kernels without openat2.
std::expected<FileDescriptor, int>
open_beneath_by_walk(int dir, std::string_view relative, int flags, mode_t mode);

}  // namespace detail

// Why a page path could not be reached within the scope.
struct ScopeError {
  bool forbidden = false;  // outside every root, or moved out under the lookup
  int error = 0;           // errno of the failed call otherwise
};

// `path` opened with `flags` beneath the root that holds it. A path that changes between its
// placing and the open (a link swapped in) is placed again; one that keeps changing is
// forbidden.
std::expected<FileDescriptor, ScopeError> open_in_scope(std::string_view path,
                                                        const std::vector<std::string>& roots,
                                                        int flags,
                                                        mode_t mode = 0);

// The folder that holds the last name of `path` (O_PATH, beneath its root) and that name, which
// callers use without following it (unlinkat, renameat, mkdirat, openat with O_NOFOLLOW).
struct ScopedEntry {
  FileDescriptor dir;
  std::string name;
};

std::expected<ScopedEntry, ScopeError> open_parent_in_scope(std::string_view path,
                                                            const std::vector<std::string>& roots);

// Makes the folder `path` and every missing one above it, beneath the root that holds it; a
// folder that is there already is no failure, a file or link in the way is.
std::expected<void, ScopeError> make_dirs_in_scope(std::string_view path,
                                                   const std::vector<std::string>& roots);

// Whether `path` names an existing regular file, links followed; false when it holds NUL.
bool names_regular_file(std::string_view path);

enum class FileOpenFailure {
  missing,      // the path's attributes cannot be read (error holds errno)
  not_regular,  // a folder (error EISDIR), FIFO, device or socket (error 0)
  open_failed,  // error holds errno
  stat_failed,  // fstat on the open descriptor failed
  too_large,    // longer than the limit
  read_failed,  // error holds errno
  forbidden,    // outside the scope's roots (error EACCES)
};

struct FileOpenError {
  FileOpenFailure kind = FileOpenFailure::missing;
  int error = 0;
};

struct RegularFile {
  FileDescriptor fd;  // blocking reads again; a regular file never waits for a writer
  std::uintmax_t size = 0;
};

// Opens a regular file without blocking (O_NONBLOCK, so a FIFO swapped in cannot hang the
// caller) and checks the open descriptor. What the path names is looked at before it is opened
// (so a FIFO or device is never opened) and again on the descriptor. A path holding NUL is
// missing (ENOENT).
std::expected<RegularFile, FileOpenError> open_regular_file(std::string_view path,
                                                            std::uintmax_t limit);

// The same beneath the root of `roots` that holds `path`: forbidden outside them.
std::expected<RegularFile, FileOpenError> open_regular_file_in_scope(
    std::string_view path, const std::vector<std::string>& roots, std::uintmax_t limit);

// The shell's English text for a failure: "forbidden path: <path>", "not a regular file:
// <path>", "file too large to read: <path> (more than <limit> bytes)", else the system's message
// for the error.
std::string
open_failure_text(const std::string& path, const FileOpenError& error, std::uintmax_t limit);

// The whole regular file, at most `limit` bytes; a file that grows past it while read fails
// with too_large.
std::expected<std::string, FileOpenError> read_regular_file(std::string_view path,
                                                            std::uintmax_t limit);

std::expected<std::string, FileOpenError> read_regular_file_in_scope(
    std::string_view path, const std::vector<std::string>& roots, std::uintmax_t limit);

}  // namespace velmora::base
