// The application log as the web user interface sees it: front-end lines written into it, the
// newest log file read back as classified entries, and a chosen text saved to a file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records/feedback.h"

namespace velmora::logs {

inline constexpr std::uint64_t kDefaultHistoryLimit = 400;
inline constexpr std::uint64_t kMaxHistoryLimit = 2000;

using LogDirFn = std::function<std::expected<std::filesystem::path, std::string>()>;

// Writes "[Frontend][session:<id>] <msg>" with the application's log target. Levels by exact
// comparison ("error", "warn", "info", "debug"); anything else, and none, is Info.
void log_message(std::string_view msg, const std::optional<std::string>& level);

// When `text` begins with "[" and holds a "]" later: the characters between, and `text` moves
// past the "]". Otherwise none and `text` is unchanged.
std::optional<std::string> take_bracketed_field(std::string_view& text);

// A header line: at least 25 bytes with "[" at 0, 12 and 22 and "]" at 11 and 21.
bool is_log_header_line(std::string_view line);

// One entry from its header line and the continuation lines joined by line feeds.
std::optional<records::DebugLogEntry> parse_log_entry(std::string_view header,
                                                      std::string_view continuation);

// "sidecar", "frontend", "runtime", "rtsp", "webrtc" or "core", by the first matching rule.
std::string_view classify_log_source(std::string_view message);

// The entries of one file's text, in file order (CRLF and LF line ends).
std::vector<records::DebugLogEntry> parse_log_text(std::string_view text);

// The listing's paths whose extension is "log" in any letter case, in listing order.
std::vector<std::filesystem::path>
collect_log_files(const std::vector<std::filesystem::path>& listing);

// The last `limit` entries (400 without one, at most 2000) of the newest log file that has
// any; older files are tried only when a newer one gives none.
std::expected<std::vector<records::DebugLogEntry>, std::string>
get_recent_debug_log_history(const LogDirFn& log_dir, std::optional<std::uint64_t> limit);

// Writes `content` to `save_path` (its folder created), then logs the export at Info.
std::expected<void, std::string> save_debug_log_view(const std::string& save_path,
                                                     std::string_view content);

}  // namespace velmora::logs
