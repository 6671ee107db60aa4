// The log-history reader on any text: it must not crash, and what it answers must hold what it
// promises: LF and CRLF read alike, one entry at most per header line, trimmed non-empty
// messages, lower-case levels, a known source, the tail of at most `limit` (2000 at most)
// entries of the newest file that has any, and valid UTF-8 answers that encode as JSON.
//
// Input: a flag byte (bit 0: a limit is given, bit 1: two files), two limit bytes, one split
// byte, then the text (split between the newer and the older file when there are two).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "logs/log_history.h"
#include "records/json/value.h"
#include "records/records/feedback.h"

namespace {

namespace fs = std::filesystem;
using velmora::records::DebugLogEntry;

// A header line the reader takes, for the appended-entry check.
constexpr std::string_view kHeader = "[2025-01-02][03:04:05][INFO][fuzz] appended";

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

bool same(const DebugLogEntry& a, const DebugLogEntry& b) {
  return a.timestamp == b.timestamp && a.session_id == b.session_id && a.source == b.source &&
         a.level == b.level && a.message == b.message;
}

bool same(const std::vector<DebugLogEntry>& a, const std::vector<DebugLogEntry>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) {
      return false;
    }
  }
  return true;
}

std::size_t header_lines(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto lf = text.find('\n', pos);
    auto line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    count += velmora::logs::is_log_header_line(line) ? 1 : 0;
    if (lf == std::string_view::npos) {
      break;
    }
    pos = lf + 1;
  }
  return count;
}

void check_entry(const DebugLogEntry& e, bool utf8_input) {
  check(!e.message.empty());
  check(velmora::base::trim_unicode_space(e.message).size() == e.message.size());
  for (char c : e.level) {
    check(c < 'A' || c > 'Z');
  }
  check(e.source == "sidecar" || e.source == "frontend" || e.source == "runtime" ||
        e.source == "rtsp" || e.source == "webrtc" || e.source == "core");
  check(e.timestamp.find('T') != std::string::npos);
  if (utf8_input) {
    check(velmora::base::is_valid_utf8(e.message));
    check(velmora::base::is_valid_utf8(e.level));
    check(velmora::base::is_valid_utf8(e.timestamp));
    check(!e.session_id || velmora::base::is_valid_utf8(*e.session_id));
  }
}

// The entries of one text, with the properties that hold for any text.
std::vector<DebugLogEntry> parse_checked(std::string_view text) {
  auto entries = velmora::logs::parse_log_text(text);
  const bool utf8 = velmora::base::is_valid_utf8(text);
  check(entries.size() <= header_lines(text));
  for (const auto& e : entries) {
    check_entry(e, utf8);
  }

  // The same lines with CRLF ends read the same.
  std::string lf;
  for (char c : text) {
    if (c != '\r') {
      lf += c;
    }
  }
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') {
      crlf += '\r';
    }
    crlf += c;
  }
  check(same(velmora::logs::parse_log_text(lf), velmora::logs::parse_log_text(crlf)));

  // One more header line adds one entry and leaves the earlier ones alone (a final CR without
  // its LF is text, so such an ending is left out).
  if (text.empty() || text.back() != '\r') {
    std::string longer(text);
    if (!longer.empty() && longer.back() != '\n') {
      longer += '\n';
    }
    longer += kHeader;
    auto more = velmora::logs::parse_log_text(longer);
    check(more.size() == entries.size() + 1);
    more.pop_back();
    check(same(more, entries));
  }

  if (utf8) {
    auto parsed = velmora::json::parse(velmora::records::encode_debug_log_entries(entries));
    check(parsed.has_value() && parsed->is_array() && parsed->size() == entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      check((*parsed)[i]["message"] == entries[i].message);
    }
  }
  return entries;
}

// Removed again when the run ends (libFuzzer leaves through exit, which runs this).
struct TempFolder {
  fs::path path;

  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& folder() {
  static const TempFolder dir = [] {
    std::string templ = (fs::temp_directory_path() / "log_history_fuzz_XXXXXX").string();
    check(::mkdtemp(templ.data()) != nullptr);
    fs::path made(templ);
    // Not a log file: never read.
    int fd = ::open((made / "notes.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(fd >= 0 && ::write(fd, "[x]", 3) == 3);
    ::close(fd);
    return TempFolder{made};
  }();
  return dir.path;
}

void write_file(const fs::path& path, std::string_view text, std::time_t modified) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0);
  check(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  check(::futimens(fd, times) == 0);
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  const bool has_limit = (data[0] & 1) != 0;
  const bool two_files = (data[0] & 2) != 0;
  const std::uint64_t limit = data[1] | (data[2] << 8);
  std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::size_t split = two_files ? text.size() * data[3] / 255 : text.size();
  const std::vector<std::string_view> texts =
      two_files ? std::vector{text.substr(0, split), text.substr(split)} : std::vector{text};

  // Newest first, as the reader takes them; ".LOG" counts as a log file too.
  const fs::path newer = folder() / "newer.log";
  const fs::path older = folder() / "older.LOG";
  std::error_code ec;
  fs::remove(older, ec);
  write_file(newer, texts[0], 2'000'000'000);
  if (two_files) {
    write_file(older, texts[1], 1'000'000'000);
  }

  auto got = velmora::logs::get_recent_debug_log_history(
      [] { return std::expected<fs::path, std::string>(folder()); },
      has_limit ? std::optional<std::uint64_t>(limit) : std::nullopt);

  const std::uint64_t keep = std::min<std::uint64_t>(has_limit ? limit : 400, 2000);
  std::optional<std::vector<DebugLogEntry>> expected;
  bool refused = false;
  for (auto part : texts) {
    auto entries = parse_checked(part);
    if (!velmora::base::is_valid_utf8(part)) {
      refused = true;
      break;
    }
    if (entries.size() > keep) {
      entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(keep));
    }
    if (!entries.empty()) {
      expected = std::move(entries);
      break;
    }
  }
  if (expected) {
    check(got.has_value() && got->size() <= keep && same(*got, *expected));
  } else {
    check(!got.has_value());
    check(refused == (got.error().find("stream did not contain valid UTF-8") != std::string::npos));
  }
  return 0;
}
