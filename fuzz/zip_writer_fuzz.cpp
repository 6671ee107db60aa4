// The ZIP writer under random calls (entries of random names, modes, times, levels and sizes;
// writes, size announcements and finishes in any order), the archive then read back by a small
// reader of our own here and compared, byte for byte, with what the calls should have left:
// the entries that were not refused, their headers, directory, CRCs and data.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include "logs/zip_writer.h"

namespace {

using velmora::logs::ZipEntryOptions;
using velmora::logs::ZipWriter;

constexpr std::uint64_t kMaxField = 0xfffffffeu;
constexpr std::size_t kMaxBytesPerRun = 32 * 1024;  // keeps runs quick; size limits are announced

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

struct Expected {
  std::string name;
  ZipEntryOptions options;
  std::string data;
};

// A CRC-32 of our own (IEEE, reflected), so a fault in how the writer feeds zlib shows.
std::uint32_t crc32_of(std::string_view data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      }
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char b : data) {
    crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
  }
  return crc ^ 0xffffffffu;
}

class Reader {
public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::uint32_t u16(std::size_t at) const {
    check(at + 2 <= bytes_.size());
    return byte(at) | byte(at + 1) << 8;
  }

  std::uint32_t u32(std::size_t at) const {
    check(at + 4 <= bytes_.size());
    return u16(at) | u16(at + 2) << 16;
  }

  std::string_view span(std::size_t at, std::size_t size) const {
    check(at <= bytes_.size() && size <= bytes_.size() - at);
    return bytes_.substr(at, size);
  }

private:
  std::uint32_t byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

  std::string_view bytes_;
};

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

std::string inflate_raw(std::string_view compressed, std::size_t expected_size) {
  z_stream z{};
  check(inflateInit2(&z, -MAX_WBITS) == Z_OK);
  std::string out(expected_size + 1, '\0');  // one spare byte shows data past the end
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = ::inflate(&z, Z_FINISH);
  // The stream ends exactly at the end of the entry's compressed bytes.
  check(rc == Z_STREAM_END && z.avail_in == 0);
  out.resize(out.size() - z.avail_out);
  ::inflateEnd(&z);
  return out;
}

void check_archive(std::string_view bytes, const std::vector<Expected>& entries) {
  Reader r(bytes);
  constexpr std::size_t kEndSize = 22;
  check(bytes.size() >= kEndSize);
  const std::size_t end = bytes.size() - kEndSize;  // no comment: the record ends the file
  check(r.u32(end) == 0x06054b50);
  check(r.u16(end + 4) == 0 && r.u16(end + 6) == 0);
  check(r.u16(end + 8) == entries.size() && r.u16(end + 10) == entries.size());
  const std::size_t directory_size = r.u32(end + 12);
  const std::size_t directory_start = r.u32(end + 16);
  check(r.u16(end + 20) == 0);
  check(directory_start + directory_size == end);

  std::size_t central = directory_start;
  std::size_t next_local = 0;  // entries lie end to end from the start of the file
  for (const Expected& e : entries) {
    const std::uint32_t flags = is_ascii(e.name) ? 0 : 0x0800;
    check(r.u32(central) == 0x02014b50);
    check(r.u16(central + 4) == ((3u << 8) | 20u) && r.u16(central + 6) == 20);
    check(r.u16(central + 8) == flags && r.u16(central + 10) == 8);
    check(r.u16(central + 12) == e.options.modified.time);
    check(r.u16(central + 14) == e.options.modified.date);
    const std::uint32_t crc = r.u32(central + 16);
    const std::size_t compressed = r.u32(central + 20);
    const std::size_t uncompressed = r.u32(central + 24);
    check(r.u16(central + 28) == e.name.size());
    check(r.u16(central + 30) == 0 && r.u16(central + 32) == 0 && r.u16(central + 34) == 0 &&
          r.u16(central + 36) == 0);
    check(r.u32(central + 38) == ((0100000u | (e.options.unix_mode & 07777u)) << 16));
    const std::size_t local = r.u32(central + 42);
    check(r.span(central + 46, e.name.size()) == e.name);
    central += 46 + e.name.size();

    check(local == next_local);
    check(r.u32(local) == 0x04034b50);
    check(r.u16(local + 4) == 20 && r.u16(local + 6) == flags && r.u16(local + 8) == 8);
    check(r.u16(local + 10) == e.options.modified.time);
    check(r.u16(local + 12) == e.options.modified.date);
    check(r.u32(local + 14) == crc && r.u32(local + 18) == compressed &&
          r.u32(local + 22) == uncompressed);
    check(r.u16(local + 26) == e.name.size() && r.u16(local + 28) == 0);
    check(r.span(local + 30, e.name.size()) == e.name);
    const std::size_t data_start = local + 30 + e.name.size();
    next_local = data_start + compressed;
    check(next_local <= directory_start);

    check(uncompressed == e.data.size());
    check(crc == crc32_of(e.data));
    check(inflate_raw(r.span(data_start, compressed), e.data.size()) == e.data);
  }
  check(central == end && next_local == directory_start);
}

// Bytes of the given size: zeros, a short repeated piece, or noise (for stored deflate blocks).
std::string make_data(FuzzedDataProvider& in, std::size_t size) {
  std::string out(size, '\0');
  switch (in.ConsumeIntegralInRange(0, 2)) {
  case 0:
    break;
  case 1: {
    std::string piece = in.ConsumeRandomLengthString(16);
    if (piece.empty()) {
      piece = "x";
    }
    for (std::size_t i = 0; i < size; ++i) {
      out[i] = piece[i % piece.size()];
    }
    break;
  }
  default: {
    std::uint64_t state = in.ConsumeIntegral<std::uint64_t>() | 1;
    for (char& c : out) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      c = static_cast<char>(state);
    }
    break;
  }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int file = ::memfd_create("zip_writer_fuzz", MFD_CLOEXEC);
  check(file >= 0);
  check(::ftruncate(file, 0) == 0 && ::lseek(file, 0, SEEK_SET) == 0);

  FuzzedDataProvider in(data, size);
  std::vector<Expected> expected;
  bool open = false;
  bool finished = false;
  std::size_t budget = kMaxBytesPerRun;
  {
    ZipWriter zip(::dup(file));
    while (in.remaining_bytes() > 0) {
      switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0: {  // an entry with a name from the input
        Expected e;
        e.name = in.ConsumeRandomLengthString(300);
        e.options.unix_mode = in.ConsumeIntegral<std::uint16_t>();
        e.options.modified.time = in.ConsumeIntegral<std::uint16_t>();
        e.options.modified.date = in.ConsumeIntegral<std::uint16_t>();
        e.options.level = in.ConsumeIntegralInRange(-2, 10);  // -2 and 10 are not zlib levels
        auto started = zip.start_entry(e.name, e.options);
        const bool ok = !finished && e.options.level >= -1 && e.options.level <= 9;
        check(started.has_value() == ok);
        open = ok;
        if (ok) {
          expected.push_back(std::move(e));
        }
        break;
      }
      case 1: {  // a name at the format's limit, or one past it
        std::string name(0xffff + in.ConsumeIntegralInRange(0, 1), 'n');
        auto started = zip.start_entry(name, ZipEntryOptions{});
        const bool ok = !finished && name.size() <= 0xffff;
        check(started.has_value() == ok);
        open = ok;
        if (ok) {
          expected.push_back({name, ZipEntryOptions{}, {}});
        }
        break;
      }
      case 2: {  // data, in one write
        std::size_t n =
            in.ConsumeIntegralInRange<std::size_t>(0, std::min<std::size_t>(budget, 16'000));
        budget -= n;
        std::string bytes = make_data(in, n);
        auto wrote = zip.write(bytes);
        check(wrote.has_value() == open);
        if (open) {
          expected.back().data += bytes;
        }
        break;
      }
      case 3: {  // a size announced; past the 4 GiB limit it removes the entry
        std::uint64_t announced = in.ConsumeBool() ? in.ConsumeIntegral<std::uint64_t>()
                                                   : in.ConsumeIntegral<std::uint16_t>();
        auto fits = zip.expect_size(announced);
        const bool ok = open && announced <= kMaxField - expected.back().data.size();
        check(fits.has_value() == ok);
        if (open && !ok) {
          expected.pop_back();
          open = false;
        }
        break;
      }
      default:  // finished early; later calls fail, a second finish does nothing
        check(zip.finish().has_value());
        finished = true;
        open = false;
        break;
      }
    }
    check(zip.finish().has_value());
  }

  off_t length = ::lseek(file, 0, SEEK_END);
  check(length >= 0);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  check(::pread(file, bytes.data(), bytes.size(), 0) == length);
  check_archive(bytes, expected);
  return 0;
}
