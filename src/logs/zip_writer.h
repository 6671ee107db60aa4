// A streaming ZIP writer over zlib: Deflate entries written as they come, sizes patched into
// each local header when the entry ends, no ZIP64. An archive closed early (cancel, failure)
// is still valid: finish() ends the open entry and writes the directory of the entries so far;
// an entry that would pass the 4 GiB limits of the format is refused and left out.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::logs {

// MS-DOS date and time (two-second resolution) of a UTC calendar time.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

DosTime dos_time_from_utc(std::time_t utc);

struct ZipEntryOptions {
  DosTime modified;
  std::uint32_t unix_mode = 0755;
  int level = -1;  // zlib's default level
};

// Owns the file descriptor it writes to. One thread at a time.
class ZipWriter {
public:
  // Takes an open, writable, seekable descriptor positioned at 0 (closed by the writer).
  explicit ZipWriter(int fd);
  ~ZipWriter();

  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Ends the entry in progress, then starts one. Fails on a write error or past the limits
  // of a ZIP without ZIP64 (65535 entries, 4 GiB).
  std::expected<void, std::string> start_entry(std::string_view name,
                                               const ZipEntryOptions& options);
  // Refuses now an entry that is to receive `size` more bytes than it can hold, before any is
  // compressed. A refused entry is removed from the archive, as by a refused write().
  std::expected<void, std::string> expect_size(std::uint64_t size);
  // Compresses `data` into the entry in progress. Data that would take the entry or the archive
  // past 4 GiB is refused and the entry removed: the archive keeps the entries before it.
  std::expected<void, std::string> write(std::string_view data);
  // Ends the entry in progress, writes the central directory and closes the file. Calling it
  // again does nothing.
  std::expected<void, std::string> finish();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Creates (or truncates) `path` for writing, mode 0600 (an existing file of ours is narrowed):
// "<message> (os error N)" on failure. With `exclusive` an existing path (a planted file or
// link) fails instead.
std::expected<int, std::string> create_truncated(const std::filesystem::path& path,
                                                 bool exclusive = false);

}  // namespace velmora::logs
