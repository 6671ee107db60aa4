// ZIP layout: local header, raw Deflate data, then at the end the central directory and its end
// record. Every entry's CRC and sizes are written back into its local header with pwrite, so no
// data descriptors are needed and readers see plain sizes. Without ZIP64 every size and offset
// is a 32-bit field: an entry that would pass one is cut off the file, never wrapped.
#include "logs/zip_writer.h"

#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "base/os_error.h"
#include "records/app_paths.h"

namespace velmora::logs {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kMadeByUnix = (3u << 8) | kVersion;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kDeflate = 8;
// The largest size or offset a field may hold; 0xffffffff tells readers to look for ZIP64.
constexpr std::uint64_t kMaxField = 0xfffffffeu;
constexpr std::size_t kMaxEntries = 0xffff;

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out += static_cast<char>((v >> (8 * i)) & 0xff);
  }
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

struct EntryRecord {
  std::string name;
  DosTime modified;
  std::uint32_t unix_mode = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t header_offset = 0;
};

}  // namespace

DosTime dos_time_from_utc(std::time_t utc) {
  std::tm tm{};
  gmtime_r(&utc, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    return DosTime{0, (1u << 5) | 1u};  // 1980-01-01, the earliest DOS date
  }
  DosTime out;
  out.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  out.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return out;
}

std::expected<int, std::string> create_truncated(const std::filesystem::path& path,
                                                 bool exclusive) {
  // A bundle holds the logs: this user's alone, as they are.
  int fd = paths::open_private_file(path, exclusive ? paths::PrivateOpen::exclusive
                                                    : paths::PrivateOpen::truncate);
  if (fd < 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  return fd;
}

namespace {

std::string too_large_text(std::string_view name) {
  return "\"" + std::string(name) + "\" does not fit: a ZIP without ZIP64 holds at most 4 GiB";
}

}  // namespace

struct ZipWriter::Impl {
  int fd = -1;
  std::uint64_t offset = 0;  // bytes written so far
  std::vector<EntryRecord> entries;
  bool entry_open = false;
  bool finished = false;
  z_stream z{};
  bool z_ready = false;
  std::vector<unsigned char> out_buffer = std::vector<unsigned char>(64 * 1024);

  std::expected<void, std::string> put(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = ::write(fd, p, size);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected(base::os_error_text(errno));
      }
      p += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  std::expected<void, std::string> deflate_step(const char* data, std::size_t size, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = out_buffer.data();
      z.avail_out = static_cast<uInt>(out_buffer.size());
      int rc = ::deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) {
        return std::unexpected(std::string("deflate failed"));
      }
      std::size_t produced = out_buffer.size() - z.avail_out;
      if (offset + produced > kMaxField) {
        return drop_entry(too_large_text(entries.back().name));
      }
      if (auto w = put(out_buffer.data(), produced); !w) {
        return w;
      }
      entries.back().compressed += produced;
      if (flush == Z_FINISH && rc == Z_STREAM_END) {
        break;
      }
    } while (z.avail_out == 0 || (flush == Z_FINISH));
    return {};
  }

  // The entry in progress cannot be described without ZIP64: cut it off the file, so the
  // archive still ends with a directory of the entries before it.
  std::unexpected<std::string> drop_entry(std::string text) {
    const std::uint64_t start = entries.back().header_offset;
    entries.pop_back();
    entry_open = false;
    if (z_ready) {
      ::deflateEnd(&z);
      z_ready = false;
    }
    if (::ftruncate(fd, static_cast<off_t>(start)) != 0 ||
        ::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
      return std::unexpected(text + "; " + base::os_error_text(errno));
    }
    offset = start;
    return std::unexpected(std::move(text));
  }

  std::expected<void, std::string> end_entry() {
    if (!entry_open) {
      return {};
    }
    auto done = deflate_step(nullptr, 0, Z_FINISH);
    if (!entry_open) {
      return done;  // dropped
    }
    entry_open = false;
    ::deflateEnd(&z);
    z_ready = false;
    if (!done) {
      return done;
    }
    EntryRecord& e = entries.back();
    std::string patch;
    put32(patch, e.crc);
    put32(patch, static_cast<std::uint32_t>(e.compressed));
    put32(patch, static_cast<std::uint32_t>(e.uncompressed));
    auto at = static_cast<off_t>(e.header_offset + 14);
    if (::pwrite(fd, patch.data(), patch.size(), at) != static_cast<ssize_t>(patch.size())) {
      return std::unexpected(base::os_error_text(errno));
    }
    return {};
  }
};

ZipWriter::ZipWriter(int fd) : impl_(std::make_unique<Impl>()) {
  impl_->fd = fd;
}

ZipWriter::~ZipWriter() {
  if (impl_->z_ready) {
    ::deflateEnd(&impl_->z);
  }
  if (impl_->fd >= 0) {
    ::close(impl_->fd);
  }
}

std::expected<void, std::string> ZipWriter::start_entry(std::string_view name,
                                                        const ZipEntryOptions& options) {
  if (impl_->finished) {
    return std::unexpected(std::string("archive already finished"));
  }
  if (auto ended = impl_->end_entry(); !ended) {
    return ended;
  }
  if (impl_->entries.size() >= kMaxEntries) {
    return std::unexpected("the archive already holds " + std::to_string(kMaxEntries) +
                           " entries, the most a ZIP without ZIP64 can");
  }
  if (name.size() > 0xffff) {
    return std::unexpected(std::string("entry name longer than 65535 bytes"));
  }
  if (impl_->offset + 30 + name.size() > kMaxField) {
    return std::unexpected(too_large_text(name));
  }
  EntryRecord e;
  e.name = std::string(name);
  e.modified = options.modified;
  e.unix_mode = options.unix_mode;
  e.crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
  e.header_offset = impl_->offset;

  std::string header;
  put32(header, kLocalSig);
  put16(header, kVersion);
  put16(header, is_ascii(name) ? 0 : kUtf8Flag);
  put16(header, kDeflate);
  put16(header, e.modified.time);
  put16(header, e.modified.date);
  put32(header, 0);  // CRC and sizes, patched when the entry ends
  put32(header, 0);
  put32(header, 0);
  put16(header, static_cast<std::uint16_t>(name.size()));
  put16(header, 0);
  header += name;

  impl_->z = z_stream{};
  if (::deflateInit2(&impl_->z, options.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::unexpected(std::string("deflateInit2 failed"));
  }
  impl_->z_ready = true;
  impl_->entries.push_back(std::move(e));
  impl_->entry_open = true;
  if (auto w = impl_->put(header.data(), header.size()); !w) {
    return w;
  }
  return {};
}

std::expected<void, std::string> ZipWriter::expect_size(std::uint64_t size) {
  if (!impl_->entry_open) {
    return std::unexpected(std::string("no entry started"));
  }
  if (size > kMaxField - impl_->entries.back().uncompressed) {
    return impl_->drop_entry(too_large_text(impl_->entries.back().name));
  }
  return {};
}

std::expected<void, std::string> ZipWriter::write(std::string_view data) {
  if (auto fits = expect_size(data.size()); !fits) {
    return fits;
  }
  EntryRecord& e = impl_->entries.back();
  // zlib takes at most uInt bytes per call.
  constexpr std::size_t kStep = 1u << 30;
  while (!data.empty()) {
    std::string_view part = data.substr(0, kStep);
    e.crc = static_cast<std::uint32_t>(::crc32(e.crc, reinterpret_cast<const Bytef*>(part.data()),
                                               static_cast<uInt>(part.size())));
    e.uncompressed += part.size();
    if (auto step = impl_->deflate_step(part.data(), part.size(), Z_NO_FLUSH); !step) {
      return step;
    }
    data.remove_prefix(part.size());
  }
  return {};
}

std::expected<void, std::string> ZipWriter::finish() {
  if (impl_->finished) {
    return {};
  }
  impl_->finished = true;
  auto ended = impl_->end_entry();
  std::uint64_t directory_start = impl_->offset;
  std::string directory;
  for (const EntryRecord& e : impl_->entries) {
    put32(directory, kCentralSig);
    put16(directory, kMadeByUnix);
    put16(directory, kVersion);
    put16(directory, is_ascii(e.name) ? 0 : kUtf8Flag);
    put16(directory, kDeflate);
    put16(directory, e.modified.time);
    put16(directory, e.modified.date);
    put32(directory, e.crc);
    put32(directory, static_cast<std::uint32_t>(e.compressed));
    put32(directory, static_cast<std::uint32_t>(e.uncompressed));
    put16(directory, static_cast<std::uint16_t>(e.name.size()));
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, (0100000u | (e.unix_mode & 07777u)) << 16);
    put32(directory, static_cast<std::uint32_t>(e.header_offset));
    directory += e.name;
  }
  std::string end;
  put32(end, kEndSig);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint16_t>(impl_->entries.size()));
  put16(end, static_cast<std::uint16_t>(impl_->entries.size()));
  put32(end, static_cast<std::uint32_t>(directory.size()));
  put32(end, static_cast<std::uint32_t>(directory_start));
  put16(end, 0);
  auto wrote = impl_->put(directory.data(), directory.size());
  if (wrote) {
    wrote = impl_->put(end.data(), end.size());
  }
  int fd = std::exchange(impl_->fd, -1);
  int closed = ::close(fd);
  if (!ended) {
    return ended;
  }
  if (!wrote) {
    return wrote;
  }
  if (closed != 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  return {};
}

}  // namespace velmora::logs
